// RecordingApp: an ApplicationHandle for tests that records every emission and every
// window call in order; thread-safe, with a wait for the n-th emission.
#ifndef ORVIK_TESTS_APP_RECORDING_APP_H_
#define ORVIK_TESTS_APP_RECORDING_APP_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "shell/application_handle.h"

namespace orvik::app::testing {

// Every call is appended to calls_ under one mutex, giving tests a single ordered log of emissions
// and window calls. emit also keeps the full Emission and wakes anyone in wait_for.
class RecordingApp final : public shell::ApplicationHandle {
 public:
  struct Emission {
    std::string event;
    std::string payload;
    std::chrono::steady_clock::time_point at;
  };

  // Forwards each window call to the owning app's note, so it holds no state beyond the pointer
  // and reports success on every call.
  class Window final : public shell::WindowControl {
   public:
    explicit Window(RecordingApp* app) : app_(app) {}
    bool unminimize() override { return app_->note("unminimize"); }
    bool set_focus(const std::string& activation_token) override {
      return app_->note("set_focus token=" + activation_token);
    }

   private:
    RecordingApp* app_;
  };

  bool emit(std::string_view event, std::string json_payload) override {
    std::lock_guard lock(mutex_);
    emissions_.push_back({std::string(event), std::move(json_payload),
                          std::chrono::steady_clock::now()});
    calls_.push_back("emit " + std::string(event));
    changed_.notify_all();
    return true;
  }
  shell::WindowControl* get_window(std::string_view label) override {
    note("get_window " + std::string(label));
    // Only the label "main" yields the window, and only while has_main_ is true. Every other
    // lookup is still logged and gets nullptr.
    return has_main_ && label == "main" ? &window_ : nullptr;
  }
  void exit(int) override {}

  // Decides whether get_window hands out the window; it is true unless a test turns it off.
  void set_has_main(bool has) { has_main_ = has; }
  std::vector<Emission> emissions() {
    std::lock_guard lock(mutex_);
    return emissions_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Returns whether at least n emissions were recorded before limit passed. The predicate is
  // rechecked on each notify_all from emit, so with n=1 it returns true as soon as the first emit
  // lands.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return emissions_.size() >= n; });
  }

 private:
  // Logs a window call or lookup and returns true, which Window passes on as its own result.
  bool note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return true;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emission> emissions_;
  std::vector<std::string> calls_;
  bool has_main_ = true;
  Window window_{this};
};

}  // namespace orvik::app::testing

#endif  // ORVIK_TESTS_APP_RECORDING_APP_H_
