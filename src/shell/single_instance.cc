#include "shell/single_instance.h"

#include <unistd.h>

#include <cstdio>

#include <gio/gio.h>

#include "shell/instance_lock.h"

namespace orvik::shell {

struct SingleInstance::Impl {
  ~Impl() {
    if (app) g_object_unref(app);
  }
  GApplication* app = nullptr;
  bool on_bus = false;
  std::unique_ptr<InstanceLock> lock;
  Receiver receiver;
};

namespace {

std::string current_dir() {
  gchar* dir = g_get_current_dir();
  std::string out = dir ? dir : "";
  g_free(dir);
  return out;
}

gint on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
  auto* impl = static_cast<SingleInstance::Impl*>(data);
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  if (impl->receiver) impl->receiver(std::move(args), cwd ? cwd : "");
  return 0;
}

}  // namespace

SingleInstance::SingleInstance(HandOverCallback callback)
    : callback_(std::move(callback)), impl_(std::make_unique<Impl>()) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::on_session_bus() const { return impl_->on_bus; }

SingleInstance::Claim SingleInstance::claim(const std::string& identifier,
                                            const std::vector<std::string>& args,
                                            Receiver receiver) {
  impl_->receiver = std::move(receiver);

  // The desktop's own facility, when there is a session bus. Without one,
  // GApplication registers silently as primary, so the lock below decides.
  if (g_application_id_is_valid(identifier.c_str())) {
    impl_->app = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(impl_->app, "command-line", G_CALLBACK(on_command_line), impl_.get());
    GError* error = nullptr;
    if (g_application_register(impl_->app, nullptr, &error)) {
      impl_->on_bus = g_application_get_dbus_connection(impl_->app) != nullptr;
      if (impl_->on_bus && g_application_get_is_remote(impl_->app)) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        g_application_run(impl_->app, static_cast<int>(args.size()), argv.data());
        return Claim::kHandedOver;
      }
    } else {
      g_error_free(error);
    }
  }

  impl_->lock = std::make_unique<InstanceLock>(identifier);
  switch (impl_->lock->acquire()) {
    case InstanceLock::Result::kAcquired:
      impl_->lock->listen([impl = impl_.get()](std::vector<std::string> a, std::string cwd) {
        if (impl->receiver) impl->receiver(std::move(a), std::move(cwd));
      });
      return Claim::kPrimary;
    case InstanceLock::Result::kHeldElsewhere:
      return impl_->lock->hand_over(args, current_dir()) ? Claim::kHandedOver
                                                          : Claim::kUnreachable;
    case InstanceLock::Result::kError:
      // No private folder for the lock: only the bus (if any) keeps us single.
      return Claim::kPrimary;
  }
  return Claim::kPrimary;
}

std::optional<int> SingleInstance::build(const Context& context,
                                         const std::vector<std::string>& args,
                                         std::shared_ptr<AppHandle> app) {
  const Claim claim_result =
      claim(context.config.identifier, args,
            [this, app](std::vector<std::string> a, std::string cwd) {
              if (callback_) callback_(app, std::move(a), std::move(cwd));
            });
  switch (claim_result) {
    case Claim::kPrimary:
      return std::nullopt;
    case Claim::kHandedOver:
      return 0;
    case Claim::kUnreachable:
      std::fprintf(stderr, "another instance of %s is running but did not answer\n",
                   context.config.identifier.c_str());
      return 0;
  }
  return std::nullopt;
}

}  // namespace orvik::shell
