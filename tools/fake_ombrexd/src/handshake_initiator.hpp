#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "client/src/http_client.hpp"
#include "tools/fake_ombrexd/src/descriptor_reader.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// HandshakeOptions: which service to ask to log in, and how often.
struct HandshakeOptions {
  std::filesystem::path descriptor;                   // the service's descriptor file
  std::string url;                                    // this server's URL as its users know it
  std::optional<std::string> service_to_ombrexd_url;  // where the service shall reach us
  std::chrono::milliseconds retry_pause{std::chrono::seconds(1)};
  // Handshakes are repeated after a success, because the service stops serving a universe
  // whose logins are not refreshed; 0: only once.
  std::chrono::milliseconds repeat_interval{std::chrono::minutes(5)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
  // Told the descriptor read for each attempt, before the service is asked: the server learns
  // the service's name and secret there, so that the login the handshake causes is accepted.
  std::function<void(const ServiceDescriptor&)> on_descriptor;
};

// HandshakeInitiator: asks a running service to log in to this server, as a query server does:
// POST <server><resource>/service with {"action":"register","nonce","hmac","url"
// [,"service_to_ombrexd_url"]}, where the HMAC of the fresh nonce is made with the secret of
// the service's descriptor file. The file is read again for every attempt, since the service
// may only write it when it starts.
class HandshakeInitiator {
 public:
  static Result<std::unique_ptr<HandshakeInitiator>> create(HandshakeOptions options);
  ~HandshakeInitiator();  // stops the thread
  HandshakeInitiator(const HandshakeInitiator&) = delete;
  HandshakeInitiator& operator=(const HandshakeInitiator&) = delete;

  // One handshake; succeeds when the service answers with a 2xx status.
  Result<void> attempt() const;
  // Starts a thread that attempts until the service accepts (pausing between attempts), then
  // again every repeat interval.
  void start();
  std::uint64_t successes() const { return successes_; }

 private:
  HandshakeInitiator(HandshakeOptions options, std::shared_ptr<const client::HttpClient> http);

  void run();
  // Attempts until one succeeds or the initiator stops; false when it stopped.
  bool until_accepted();
  // Waits for `pause` unless the initiator stops meanwhile; false when it stopped.
  bool wait(std::chrono::milliseconds pause);

  HandshakeOptions options_;
  std::shared_ptr<const client::HttpClient> http_;
  std::atomic<std::uint64_t> successes_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zv::fake_ombrexd
