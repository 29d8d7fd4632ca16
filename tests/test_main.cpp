// The unit tests' entry: GoogleTest's own, with a watchdog that ends a test that hangs and
// names it, instead of leaving the whole binary to CTest's timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Long enough for the slowest test under an emulator or a sanitizer; MFTGEN_TEST_DEADLINE
// (seconds) sets another.
constexpr int kDefaultDeadlineSeconds = 240;

class Watchdog : public testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_(&Watchdog::Watch, this) {}
  ~Watchdog() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void OnTestStart(const testing::TestInfo& test) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = std::string(test.test_suite_name()) + "." + test.name();
      deadline_ = std::chrono::steady_clock::now() + limit_;
    }
    changed_.notify_one();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.clear();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
      if (running_.empty()) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout &&
                 !running_.empty() && std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr, "%s did not finish within %lld s: it hangs\n", running_.c_str(),
                     static_cast<long long>(limit_.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string running_;  // the test that runs, or empty
  std::chrono::steady_clock::time_point deadline_;
  bool ending_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* setting = std::getenv("MFTGEN_TEST_DEADLINE");
  const int seconds = setting != nullptr ? std::atoi(setting) : kDefaultDeadlineSeconds;
  if (seconds > 0)
    testing::UnitTest::GetInstance()->listeners().Append(  // which then owns it
        std::make_unique<Watchdog>(std::chrono::seconds(seconds)).release());
  return RUN_ALL_TESTS();
}
