/*
 * Builds and reads the session-bus form of a hand-over, each text packed as a byte array with no
 * terminator. The reader checks the type first, then sums the children's byte sizes against the
 * hand-over limits, and copies bytes only when both checks pass; otherwise it returns nothing.
 */
#include "shell/hand_over_variant.h"

namespace orvik::shell {

namespace {

GVariant* bytes_value(const std::string& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

std::string bytes_of(GVariant* tuple, gsize index) {
  GVariant* value = g_variant_get_child_value(tuple, index);
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(value, &size, 1);
  // A null data pointer gives an empty text.
  std::string out = data ? std::string(static_cast<const char*>(data), size) : std::string();
  g_variant_unref(value);
  return out;
}

gsize size_of_child(GVariant* container, gsize index) {
  GVariant* child = g_variant_get_child_value(container, index);
  const gsize size = g_variant_get_size(child);  // of an "ay": its byte count
  g_variant_unref(child);
  return size;
}

}  // namespace

GVariant* hand_over_variant(const HandOver& hand_over) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
  for (const auto& a : hand_over.args) g_variant_builder_add_value(&args, bytes_value(a));
  GVariant* fields[] = {g_variant_builder_end(&args), bytes_value(hand_over.cwd),
                        bytes_value(hand_over.activation_token)};
  return g_variant_new_tuple(fields, 3);
}

std::optional<HandOver> hand_over_from_variant(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE(kHandOverVariantType))) {
    return std::nullopt;
  }
  GVariant* args = g_variant_get_child_value(value, 0);
  const gsize count = g_variant_n_children(args);
  gsize text_bytes = size_of_child(value, 1) + size_of_child(value, 2);
  // The count test keeps the loop from walking an oversized array: with 5000 children it never
  // runs, and the limit check below refuses on the count alone.
  for (gsize i = 0; i < count && count <= kHandOverMaxArgs; ++i) text_bytes += size_of_child(args, i);
  std::optional<HandOver> out;
  if (within_hand_over_limits(count, text_bytes)) {
    out.emplace();
    out->args.reserve(count);
    for (gsize i = 0; i < count; ++i) out->args.push_back(bytes_of(args, i));
    out->cwd = bytes_of(value, 1);
    out->activation_token = bytes_of(value, 2);
  }
  g_variant_unref(args);
  return out;
}

}  // namespace orvik::shell
