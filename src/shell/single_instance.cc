#include "shell/single_instance.h"

#include <cstdio>

#include <gio/gio.h>

#include "shell/hand_over_variant.h"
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

// On the bus the running instance publishes one action, "hand-over", whose
// parameter is a later start's hand-over as bytes: (arguments, working
// directory, activation token). The later start calls it itself and waits for
// the reply, rather than going through GApplication's command-line handling,
// which parses the arguments as options (dropping "--", taking its own) and
// sends without waiting for the running instance. The call has no time
// limit: it waits while the running instance is on the bus, busy or not, and
// the bus answers it with an error if that instance leaves without replying.
constexpr const char* kHandOverAction = "hand-over";
constexpr int kNoTimeout = G_MAXINT;

// Where GApplication publishes the running instance's actions: the
// identifier as a path, '.' becoming '/' and '-' becoming '_'.
std::string object_path_of(const std::string& identifier) {
  std::string path = "/" + identifier;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

SingleInstance::Claim hand_over_on_bus(GDBusConnection* bus, const std::string& identifier,
                                       const HandOver& mine) {
  if (!within_hand_over_limits(mine)) return SingleInstance::Claim::kRefused;
  GVariantBuilder parameter;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameter, "v", hand_over_variant(mine));
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, identifier.c_str(), object_path_of(identifier).c_str(), "org.gtk.Actions", "Activate",
      g_variant_new("(sava{sv})", kHandOverAction, &parameter, &platform_data), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kNoTimeout, nullptr, &error);
  if (error) g_error_free(error);
  if (!reply) return SingleInstance::Claim::kUnreachable;
  g_variant_unref(reply);
  return SingleInstance::Claim::kHandedOver;
}

void on_hand_over_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* impl = static_cast<SingleInstance::Impl*>(data);
  // Only a later start of ours keeps to the limits; anything else is dropped.
  std::optional<HandOver> hand_over = hand_over_from_variant(parameter);
  if (hand_over && impl->receiver) impl->receiver(std::move(*hand_over));
}

}  // namespace

SingleInstance::SingleInstance(HandOverCallback callback)
    : callback_(std::move(callback)), impl_(std::make_unique<Impl>()) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::on_session_bus() const { return impl_->on_bus; }

SingleInstance::Claim SingleInstance::claim(const std::string& identifier, const HandOver& mine,
                                            Receiver receiver) {
  impl_->receiver = std::move(receiver);

  // The desktop's own facility, when there is a session bus. Without one,
  // GApplication registers silently as primary, so the lock below decides.
  if (g_application_id_is_valid(identifier.c_str())) {
    impl_->app = g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* action = g_simple_action_new(kHandOverAction, G_VARIANT_TYPE(kHandOverVariantType));
    g_signal_connect(action, "activate", G_CALLBACK(on_hand_over_action), impl_.get());
    g_action_map_add_action(G_ACTION_MAP(impl_->app), G_ACTION(action));
    g_object_unref(action);
    GError* error = nullptr;
    if (g_application_register(impl_->app, nullptr, &error)) {
      GDBusConnection* bus = g_application_get_dbus_connection(impl_->app);
      impl_->on_bus = bus != nullptr;
      if (impl_->on_bus && g_application_get_is_remote(impl_->app)) {
        return hand_over_on_bus(bus, identifier, mine);
      }
    } else {
      // A later start's registration asks the running instance for its
      // actions and gives up after GDBus's default 25 s: that instance is
      // there but busy, so hand over without a time limit. If it left the bus
      // before it answered, it is gone.
      const bool busy = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
      g_error_free(error);
      if (gone) return Claim::kUnreachable;
      if (busy) {
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
          impl_->on_bus = true;
          const Claim result = hand_over_on_bus(bus, identifier, mine);
          g_object_unref(bus);
          return result;
        }
      }
    }
  }

  impl_->lock = std::make_unique<InstanceLock>(identifier);
  switch (impl_->lock->acquire()) {
    case InstanceLock::Result::kAcquired:
      impl_->lock->listen([impl = impl_.get()](HandOver hand_over) {
        if (impl->receiver) impl->receiver(std::move(hand_over));
      });
      return Claim::kPrimary;
    case InstanceLock::Result::kHeldElsewhere:
      if (!within_hand_over_limits(mine)) return Claim::kRefused;
      switch (impl_->lock->hand_over(mine)) {
        case InstanceLock::Delivery::kTaken:
          return Claim::kHandedOver;
        case InstanceLock::Delivery::kRefused:
          return Claim::kRefused;
        case InstanceLock::Delivery::kNoAnswer:
          return Claim::kUnreachable;
      }
      return Claim::kUnreachable;
    case InstanceLock::Result::kError:
      // No private folder for the lock: only the bus (if any) keeps us single.
      return Claim::kPrimary;
  }
  return Claim::kPrimary;
}

std::optional<int> SingleInstance::build(const Context& context,
                                         const std::vector<std::string>& args,
                                         std::shared_ptr<ApplicationHandle> app) {
  const Claim claim_result =
      claim(context.config.identifier, hand_over_of_this_start(args),
            [this, app](HandOver hand_over) {
              if (callback_) callback_(app, std::move(hand_over));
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
    case Claim::kRefused:
      std::fprintf(stderr, "another instance of %s is running but refused this start's command line\n",
                   context.config.identifier.c_str());
      return 0;
  }
  return std::nullopt;
}

}  // namespace orvik::shell
