/*
 * Sorts incoming bytes into two queues: pending_ holds an escape sequence from its ESC on, ready_
 * the finished key codes. Feed sends a byte to EndsSequence while a sequence is pending and
 * otherwise to TakeByte, which opens a sequence on ESC. ParseSequence looks at the whole of
 * pending_ again after each added byte, and its answer decides whether to wait, queue 0 and a scan
 * code, or drop the lot. No timer runs here: a lone ESC comes out only when Tick is called late
 * enough or a byte follows that starts no sequence.
 */
#include "terminal/keys.h"

#include <string>

namespace ziq {
namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kCtrlAtScan = 3;
constexpr size_t kLongestSequence = 16;

enum class Parse { Incomplete, Key, Unknown };

struct Result {
  Parse parse = Parse::Incomplete;
  uint8_t scan = 0;
};

uint8_t ScanOfFinal(uint8_t final) {
  switch (final) {
    case 'A': return 72;
    case 'B': return 80;
    case 'C': return 77;
    case 'D': return 75;
    case 'H': return 71;
    case 'F': return 79;
    case 'P': return 59;
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    default: return 0;
  }
}

uint8_t ScanOfNumber(int n) {
  switch (n) {
    case 1: case 7: return 71;
    case 2: return 82;
    case 3: return 83;
    case 4: case 8: return 79;
    case 5: return 73;
    case 6: return 81;
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(59 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(64 + n - 17);
    default: return 0;
  }
}

Result Known(uint8_t scan) { return scan == 0 ? Result{Parse::Unknown, 0} : Result{Parse::Key, scan}; }

// seq starts with ESC and holds at least two bytes.
Result ParseSequence(const std::deque<uint8_t>& seq) {
  const uint8_t intro = seq[1];
  if (intro == 'O') {
    if (seq.size() < 3) return {};
    return Known(ScanOfFinal(seq[2]));
  }
  // Linux console F1..F5: ESC [ [ A..E.
  if (seq.size() >= 3 && seq[2] == '[') {
    if (seq.size() < 4) return {};
    uint8_t f = seq[3];
    return Known(f >= 'A' && f <= 'E' ? static_cast<uint8_t>(59 + f - 'A') : 0);
  }
  // ESC [ parameters final.
  size_t i = 2;
  while (i < seq.size() && seq[i] >= 0x20 && seq[i] <= 0x3F) ++i;
  // Only parameter bytes so far, so the final one is still to come.
  if (i == seq.size()) return {};
  const uint8_t final = seq[i];
  if (final < 0x40 || final > 0x7E) return {Parse::Unknown, 0};
  int first = 0;
  bool onlyDigits = true;
  // Only the number before the first ';' counts: ESC [ 15 ~ gives 15 and scan code 63, while ESC [
  // 1 ; 5 C stops at 1 and its final C gives 77.
  for (size_t k = 2; k < i && seq[k] != ';'; ++k) {
    if (seq[k] < '0' || seq[k] > '9') {
      onlyDigits = false;
      break;
    }
    first = first * 10 + (seq[k] - '0');
    if (first > 1000) {  // no key has such a number; more digits would overflow
      onlyDigits = false;
      break;
    }
  }
  if (!onlyDigits) return {Parse::Unknown, 0};
  if (final == '~') return Known(ScanOfNumber(first));
  return Known(ScanOfFinal(final));
}

}  // namespace

KeyDecoder::KeyDecoder(int escTimeoutMillis) : escTimeout_(escTimeoutMillis) {}

void KeyDecoder::Feed(std::string_view bytes, int64_t nowMillis) {
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    if (!pending_.empty() && !EndsSequence(b)) continue;
    TakeByte(b, nowMillis);
  }
}

// True hands the byte back to Feed, which passes it on to TakeByte; false means it was used up
// here. ESC x queues 27 and then x, and ESC [ A queues 0 and 72.
bool KeyDecoder::EndsSequence(uint8_t b) {
  if (pending_.size() == 1 && b != '[' && b != 'O') {
    // ESC followed by something that starts no sequence: the ESC key.
    ready_.push_back(kEsc);
    pending_.clear();
    return true;
  }
  if (b < 0x20 || b == 0x7F) {
    pending_.clear();  // a broken sequence; the control byte is a key of its own
    return true;
  }
  pending_.push_back(b);
  Result r = ParseSequence(pending_);
  // The limit bounds pending_: at 16 bytes, ESC included, an unfinished sequence is dropped
  // without a key.
  if (r.parse == Parse::Incomplete && pending_.size() < kLongestSequence) return false;
  if (r.parse == Parse::Key) {
    ready_.push_back(0);
    ready_.push_back(r.scan);
  }
  pending_.clear();
  return false;
}

void KeyDecoder::TakeByte(uint8_t b, int64_t nowMillis) {
  if (charset_ == Charset::Utf8) {
    std::string made;
    const bool taken = utf8_.Take(b, made);
    for (char c : made) ready_.push_back(static_cast<uint8_t>(c));
    if (!made.empty()) lastWasCr_ = false;
    if (taken) return;
  }
  // The flag lasts for one byte, so CR LF LF gives 13 and then 10.
  const bool afterCr = lastWasCr_;
  lastWasCr_ = false;
  if (afterCr && (b == 0 || b == 10)) return;
  switch (b) {
    case kEsc:
      pending_.push_back(b);
      pendingSince_ = nowMillis;
      break;
    case 0:
      ready_.push_back(0);
      ready_.push_back(kCtrlAtScan);
      break;
    case 13:
      ready_.push_back(13);
      lastWasCr_ = true;
      break;
    case 127:
      ready_.push_back(8);
      break;
    default:
      ready_.push_back(b);
      break;
  }
}

// pendingSince_ is the time of the ESC, and later bytes do not renew it: with a timeout of 50, an
// ESC fed at 1000 is released from 1050 on.
void KeyDecoder::Tick(int64_t nowMillis) {
  if (pending_.empty() || nowMillis - pendingSince_ < escTimeout_) return;
  if (pending_.size() == 1) ready_.push_back(kEsc);
  pending_.clear();
}

bool KeyDecoder::HasKey() const { return !ready_.empty(); }

uint8_t KeyDecoder::PopKey() {
  // 0 is also the first code of a cursor key, so only HasKey tells an empty queue.
  if (ready_.empty()) return 0;
  uint8_t key = ready_.front();
  ready_.pop_front();
  return key;
}

int KeyDecoder::PendingTimeout(int64_t nowMillis) const {
  if (pending_.empty()) return -1;
  int64_t left = escTimeout_ - (nowMillis - pendingSince_);
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace ziq
