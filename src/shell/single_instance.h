// SingleInstance: keeps one running instance per application identifier and
// user. While the application is built it looks for a running instance, first
// on the session D-Bus (GApplication), then through a per-user lock file and
// Unix socket in $XDG_RUNTIME_DIR or a private folder under /tmp (which also
// works without a bus). A later start hands over its command line byte for
// byte, its working directory and its activation token, waits for as long as
// the running instance lives (busy or not) until it has taken them, and ends
// with code 0, with a line on standard error when the instance ended or
// refused first (nothing is then carried out); in the running instance the
// callback runs on the main thread, once per later start.
#ifndef ORVIK_SHELL_SINGLE_INSTANCE_H_
#define ORVIK_SHELL_SINGLE_INSTANCE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/application_builder.h"
#include "shell/hand_over.h"

namespace orvik::shell {

using HandOverCallback = std::function<void(std::shared_ptr<ApplicationHandle> app, HandOver hand_over)>;

class SingleInstance final : public Plugin {
 public:
  enum class Claim { kPrimary, kHandedOver, kUnreachable, kRefused };
  using Receiver = std::function<void(HandOver hand_over)>;

  explicit SingleInstance(HandOverCallback callback);
  ~SingleInstance() override;

  // Claims with this process's own hand-over (hand_over_of_this_start).
  std::optional<int> build(const Context& context, const std::vector<std::string>& args,
                           std::shared_ptr<ApplicationHandle> app) override;

  // The check alone. As primary, `receiver` is called on the thread that runs
  // the default GLib main context for every later start; otherwise `mine` has
  // gone to the running instance (kHandedOver), or it did not answer before it
  // ended (kUnreachable), or it refused them, over the hand-over limits
  // (kRefused); in the last two, the running instance carries out nothing.
  Claim claim(const std::string& identifier, const HandOver& mine, Receiver receiver);
  // Whether this instance was reachable on a session bus.
  bool on_session_bus() const;

  struct Impl;

 private:
  HandOverCallback callback_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_SINGLE_INSTANCE_H_
