/*
 * Runs one caller's telnet protocol through libtelnet, which hands back its results by calling
 * OnEvent during the call that fed it. Receive turns wire bytes into keys and a window size, while
 * Send and the negotiation come back as send events that append to toPeer; no socket is touched
 * here. Once broken is set, both Receive and Send ignore their bytes.
 */
#include "hosting/telnet_session.h"

#include <libtelnet.h>

namespace ziq {
namespace {

// What this host agrees to; libtelnet refuses every option not listed here.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetSession::TelnetSession() {
  telnet_ = telnet_init(kOptions, &TelnetSession::OnEvent, 0, this);
  if (telnet_ == nullptr) {
    broken = true;
    return;
  }
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
}

TelnetSession::~TelnetSession() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetSession::Receive(std::string_view bytes) {
  if (telnet_ == nullptr || broken || bytes.empty()) return;
  telnet_recv(telnet_, bytes.data(), bytes.size());
}

void TelnetSession::Send(std::string_view bytes) {
  if (telnet_ == nullptr || broken || bytes.empty()) return;
  telnet_send(telnet_, bytes.data(), bytes.size());
}

void TelnetSession::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto& session = *static_cast<TelnetSession*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      session.TakeTyping(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      session.toPeer.Append(std::string_view(event->data.buffer, event->data.size));
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event->sub.telopt == TELNET_TELOPT_NAWS) {
        session.TakeWindowSize(event->sub.buffer, event->sub.size);
      }
      break;
    case TELNET_EV_COMPRESS:
    case TELNET_EV_ERROR:
      session.broken = true;
      break;
    default:
      // Commands (IP, AYT, BRK, EC, EL...), option answers, terminal type and
      // environment reports: nothing for the door.
      break;
  }
}

void TelnetSession::TakeTyping(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    // LF alone becomes CR, while CR LF stays two bytes. afterCr_ outlives the call, so a pair
    // split between two reads is still seen as one.
    keys += c == '\n' && !afterCr_ ? '\r' : c;
    afterCr_ = c == '\r';
  }
}

void TelnetSession::TakeWindowSize(const char* data, size_t size) {
  if (size != 4) return;
  // Without the unsigned cast a byte above 127 would go negative and spoil the sum. Width bytes 1
  // and 4 give 1 * 256 + 4 = 260 columns.
  auto byte = [data](size_t i) { return static_cast<unsigned char>(data[i]); };
  int width = byte(0) << 8 | byte(1);
  int height = byte(2) << 8 | byte(3);
  if (width == 0 || height == 0) return;  // the client does not know its size
  columns = width;
  rows = height;
  sizeChanged = true;
}

}  // namespace ziq
