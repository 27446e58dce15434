#include "net/tcp/interface_addresses.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace orvik::net::tcp {
namespace {

// The machine's own interfaces (a test namespace has loopback alone, a
// developer's machine more): what holds between the two forms whatever they are.
TEST(InterfaceAddresses, ListenerAndMulticastFormsOfTheSameInterfaces) {
  const auto v4 = interface_addresses(false);
  const auto v6 = interface_addresses(true);
  const auto multicast = list_ipv4_interface_addresses();
  ASSERT_TRUE(v4.has_value()) << v4.error().message();
  ASSERT_TRUE(v6.has_value()) << v6.error().message();
  ASSERT_TRUE(multicast.has_value()) << multicast.error().message();
  const auto& listen_v4 = *v4;
  const auto& listen_v6 = *v6;

  // Listener form: one family, sorted, each once; loopback is there (the
  // test runs with loopback up); IPv6 link-local left out.
  EXPECT_TRUE(std::is_sorted(listen_v4.begin(), listen_v4.end()));
  EXPECT_EQ(std::adjacent_find(listen_v4.begin(), listen_v4.end()), listen_v4.end());
  EXPECT_TRUE(std::all_of(listen_v4.begin(), listen_v4.end(), [](const auto& a) { return a.is_v4(); }));
  EXPECT_NE(std::find(listen_v4.begin(), listen_v4.end(), asio::ip::make_address("127.0.0.1")), listen_v4.end());
  EXPECT_TRUE(std::all_of(listen_v6.begin(), listen_v6.end(),
                          [](const auto& a) { return a.is_v6() && !a.to_v6().is_link_local(); }));

  // Multicast form: the IPv4 listener addresses but loopback, each once.
  std::vector<asio::ip::address> expected;
  for (const auto& a : listen_v4) {
    if (!a.is_loopback()) expected.push_back(a);
  }
  std::vector<asio::ip::address> got(multicast->begin(), multicast->end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace orvik::net::tcp
