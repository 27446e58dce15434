// AnyMessage: a move-only box for one value of any type, the form in which
// messages travel between a network behaviour and its connection handlers and
// in which behaviour events reach the swarm's owner. The swarm never looks
// inside; a behaviour and its own handlers agree on the types they put in.
// Not synchronised: a box is handed over whole from one thread to another.
#ifndef ORVIK_NET_SWARM_ANY_MESSAGE_H_
#define ORVIK_NET_SWARM_ANY_MESSAGE_H_

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace orvik::net::swarm {

class AnyMessage {
 public:
  AnyMessage() = default;

  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, AnyMessage>>>
  AnyMessage(T&& value)  // NOLINT: implicit on purpose, like std::any
      : box_(std::make_unique<Holder<std::decay_t<T>>>(std::forward<T>(value))) {}

  AnyMessage(AnyMessage&&) noexcept = default;
  AnyMessage& operator=(AnyMessage&&) noexcept = default;

  bool has_value() const { return box_ != nullptr; }

  template <typename T>
  bool holds() const {
    return box_ && box_->type() == typeid(T);
  }

  // The value if the box holds a T, else nullptr.
  template <typename T>
  T* get() {
    return holds<T>() ? &static_cast<Holder<T>*>(box_.get())->value : nullptr;
  }
  template <typename T>
  const T* get() const {
    return holds<T>() ? &static_cast<const Holder<T>*>(box_.get())->value : nullptr;
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual const std::type_info& type() const = 0;
  };
  template <typename T>
  struct Holder final : Base {
    template <typename U>
    explicit Holder(U&& v) : value(std::forward<U>(v)) {}
    const std::type_info& type() const override { return typeid(T); }
    T value;
  };
  std::unique_ptr<Base> box_;
};

}  // namespace orvik::net::swarm

#endif  // ORVIK_NET_SWARM_ANY_MESSAGE_H_
