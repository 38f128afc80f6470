// The host BBS's files: CONFIG.SL2 (the system and the caller), NODES.SL2 (the
// node table), CHAT.SL2 (the page queues), USER.SL2 and ALIAS.SL2; and the
// small text and clock routines that both programs share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/records.h"
#include "host/shared_file.h"
#include "terminal/clock.h"

namespace ziq {

inline constexpr int kOpenConfig = 1;
inline constexpr int kOpenNodes = 2;
inline constexpr int kOpenChat = 4;

// Everything the door knows of the host, owned for the whole run.
struct Host {
  ShareState share;
  HostConfig config;
  std::string hostDir;  // where CONFIG.SL2 is looked for, trailing "/" added
  int16_t ownNode = 0;
  int16_t nodeCount = 0;
  SharedFile configFile, nodesFile, chatFile, userFile, aliasFile;
  bool configOpen = false, nodesOpen = false, chatOpen = false;
};

// Start-up of the host files: flags false, hostDir empty, config zeroed, and
// the shared-file layer's start-up.
void StartHostFiles(Host& h, Terminal& t);
bool OpenHostFiles(Host& h, int flags);
void CloseHostFiles(Host& h);
void ReadHostConfig(Host& h);
bool OpenUserFiles(Host& h);
void CloseUserFiles(Host& h);
void ReadUserRecord(Host& h, uint32_t recordNumber, uint8_t* buffer256);

bool PageWaiting(Host& h);
// The oldest page of the own queue with its sender's node, name and message;
// nothing when the queue was empty or its lock was refused. Any sender number
// is a page, 0 (the sysop at the console) too.
std::optional<PageEntry> TakePage(Host& h);
bool SendPage(Host& h, int16_t node, std::string_view senderName, std::string_view message);
bool PageQueueFull(Host& h, int16_t node);

uint8_t NodeStatus(Host& h, int16_t node);  // 99 outside 1..nodeCount
std::string StatusName(uint8_t code);

int MinutesBetween(HourMinute later, HourMinute earlier);
HourMinute GetHourMinute(Clock& clock);
std::string TrimSpaces(std::string_view text);
void UpCaseLetters(std::string& text);
void AddTrailingBackslash(std::string& dir);  // appends "/" on this platform
// The number the door reads from a line of qx_ziq.cfg: leading blanks
// skipped, a 16-bit decimal number (a "+" allowed) up to the next blank or
// tab, the rest of the line ignored; nothing when the line holds no number.
std::optional<int16_t> PollSettingValue(std::string_view line);

}  // namespace ziq
