// A caller's link without a connection, for the host's own tests: what the
// host sends collects in `sent` once flushed, unless the caller "does not
// read"; keys and hang-ups are made by the test. What the test sees outlives
// the link, which the host destroys when it is done with the caller.
#pragma once

#include <memory>
#include <string>

#include "hosting/caller_link.h"
#include "hosting/output_queue.h"

namespace ziq::test {

struct FakeCaller {
  bool ready = true;
  bool open = true;
  bool hungUp = false;
  bool readsOutput = true;
  OutputQueue queued;
  std::string sent;
  std::string keys;  // typed, taken in at the link's next service
};

class FakeLink : public CallerLink {
 public:
  explicit FakeLink(std::shared_ptr<FakeCaller> caller, std::string address = "192.0.2.1",
                    std::string way = "telnet")
      : CallerLink({way, {address, address + ":4000"}, Charset::Cp437}), c_(std::move(caller)) {}

  bool Ready() const override { return c_->ready; }
  bool Open() const override { return c_->open; }
  void AddPollEntries(std::vector<pollfd>&, bool) override {}
  void Service(const std::vector<pollfd>&) override {
    keys += c_->keys;
    c_->keys.clear();
    if (c_->hungUp) {
      hungUp = true;
      Close();
    }
    Flush();
  }
  void Send(std::string_view bytes) override {
    if (c_->open) c_->queued.Append(bytes);
  }
  void Flush() override {
    if (!c_->open || !c_->readsOutput) return;
    c_->sent += c_->queued.Bytes();
    c_->queued.Clear();
  }
  bool OutputFull() const override { return c_->queued.Full(); }
  bool OutputEmpty() const override { return c_->queued.Empty(); }
  void DropOutput() override { c_->queued.Clear(); }
  void Close() override {
    c_->open = false;
    c_->queued.Clear();
  }

 private:
  std::shared_ptr<FakeCaller> c_;
};

}  // namespace ziq::test
