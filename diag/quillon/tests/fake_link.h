// A scripted Quillon device behind a QuillonLink: records every request,
// answers reads from per-code replies, serves bulk reads from queued chunks,
// and fails chosen transfers.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "diag/common/result_codes.h"
#include "diag/quillon/quillon_link.h"

namespace diag::quillon {

// Stands in for a device: link() hands out callbacks that record their calls here and answer from
// the public containers, which a test fills beforehand and inspects afterwards.
class FakeLink {
 public:
  struct Sent {
    int logical;
    std::vector<uint8_t> data;
    bool operator==(const Sent&) const = default;
  };

  // The callbacks hold `this`, so the fake must outlive its links and stay in place.
  QuillonLink link() {
    QuillonLink l;
    l.send = [this](int logical, const uint8_t* data, int length) -> int {
      // Recorded before the failure check, so failed sends count too.
      sent.push_back({logical, std::vector<uint8_t>(data, data + length)});
      return Fail(send_failures, logical);
    };
    l.receive = [this](int logical, uint8_t* buffer, int length) -> int {
      received.push_back(logical);
      if (const int r = Fail(receive_failures, logical); r != kISOk) return r;
      // An unknown code gets an empty reply, read as zeros. Replies are not used up.
      std::vector<uint8_t>& reply = replies[logical];
      for (int i = 0; i < length; ++i) {
        buffer[i] = static_cast<size_t>(i) < reply.size() ? reply[size_t(i)] : 0;
      }
      return kISOk;
    };
    l.bulk_read = [this](uint8_t* buffer, int length) -> int {
      reads.push_back(length);
      if (bulk.empty()) return kISErrUsbRead;
      std::vector<uint8_t> chunk = std::move(bulk.front());
      bulk.pop_front();
      // A short chunk leaves the rest of the buffer untouched; the excess of a long one is lost.
      std::memcpy(buffer, chunk.data(), std::min(chunk.size(), size_t(length)));
      return kISOk;
    };
    l.sleep = [this](int ms) { sleeps.push_back(ms); };
    return l;
  }

  // Transfers of a logical code fail with `code` this many times.
  struct Failure {
    int times;
    int code;
  };
  std::map<int, Failure> send_failures, receive_failures;
  std::map<int, std::vector<uint8_t>> replies;
  std::deque<std::vector<uint8_t>> bulk;

  std::vector<Sent> sent;
  std::vector<int> received;
  std::vector<int> reads;
  std::vector<int> sleeps;

 private:
  static int Fail(std::map<int, Failure>& failures, int logical) {
    auto it = failures.find(logical);
    // A negative count never reaches zero, so it fails every time.
    if (it == failures.end() || it->second.times == 0) return kISOk;
    --it->second.times;
    return it->second.code;
  }
};

}  // namespace diag::quillon
