// The relays' in-process fixture: a scripted upstream caster, its answers
// and streams, and a caster with one relayed mountpoint on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "caster/relays/scripted_upstream.h"
#include "caster_fixture.h"

namespace corvanel::testing {

using namespace std::chrono_literals;

inline const std::string kUpstreamRecord =
    "STR;UP;Frankfurt;RTCM 3.3;1004(1),1005(10);2;GPS;EUREF;DEU;50.09;8.66;0;0;X;none;B;N;"
    "5000;";

inline void answerAndClose(Peer& relay, const std::string& answer) { relay.send(answer); }

inline bool asksForTable(const std::string& request) { return request.rfind("GET / ", 0) == 0; }

inline std::string tableAnswer(int version) {
  const std::string body = "CAS;other;2101;x;y;0;DEU;50;8;0.0.0.0;0;\r\n" + kUpstreamRecord +
                           "\r\nENDSOURCETABLE\r\n";
  if (version == 1) return "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
  return "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/sourcetable\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string streamAnswer(int version) {
  if (version == 1) return "ICY 200 OK\r\n";
  return "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\n"
         "Transfer-Encoding: chunked\r\n\r\n";
}

// Data as the upstream frames it: 2.0 casters send chunks.
inline std::string framed(int version, const std::string& data) {
  if (version == 1) return data;
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return size + std::string("\r\n") + data + "\r\n";
}

// What the upstream got from the relay after its request: position
// reports.
struct FromRelay {
  std::mutex mutex;
  std::condition_variable grew;
  std::string bytes;
  void add(const std::string& more) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      bytes += more;
    }
    grew.notify_all();
  }
  bool waitFor(const std::string& needle) {
    std::unique_lock<std::mutex> lock(mutex);
    return grew.wait_for(lock, kWaitLimit,
                         [&] { return bytes.find(needle) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
  }
};

// Streams WORD0; WORD1; ... every 50 ms until the relay goes or stop is
// set, keeping what the relay sends.
inline void streamTo(Peer& relay, int version, const std::string& word, const std::atomic<bool>& stop,
              FromRelay* heard = nullptr) {
  if (!relay.send(streamAnswer(version))) return;
  for (int n = 0; !stop; ++n) {
    if (!relay.send(framed(version, word + std::to_string(n) + ";"))) return;
    if (relay.silentFor(50ms)) continue;
    std::string got = relay.receive(1);
    if (got.empty()) return;
    if (heard) heard->add(got);
  }
}

class RelayTest : public CasterTest {
 protected:
  void SetUp() override {
    table_.name = "MOUNT";
    table_.upstream = "http://127.0.0.1:" + std::to_string(upstream_.port()) + "/UP";
    table_.upstreamQuietSeconds = 1;
    settings_.statusPort = freePort();
    settings_.maxClients = 8;
    settings_.relayRetryFirstMs = 200;
    settings_.relayRetryLongestMs = 800;
    settings_.relayRetryAfterRefusalMs = 600;
    settings_.relayIdleCloseMs = 300;
  }
  void startRelay(int loginTimeoutSeconds = 30) {
    settings_.mountpoints = {table_};
    start(loginTimeoutSeconds);
  }
  std::string status(const std::string& path) {
    Peer client(caster_->statusPort());
    EXPECT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    return client.receiveUntil("\x01never");
  }
  std::vector<std::string> streamRequests() {
    std::vector<std::string> requests;
    for (const auto& request : upstream_.requests())
      if (!asksForTable(request.text)) requests.push_back(request.text);
    return requests;
  }

  void TearDown() override {
    CasterTest::TearDown();
    // Its connections close, so the upstream's thread ends before the
    // flags it reads go.
    caster_.reset();
  }

  MountpointSettings table_;
  // What the upstream's behaviours share with the test; they outlive it.
  std::atomic<int> streams_{0};
  std::atomic<bool> dropFirst_{false};
  std::atomic<bool> never_{false};
  std::atomic<bool> closed_{false};
  FromRelay heard_;
  ScriptedUpstream upstream_;
};

}  // namespace corvanel::testing
