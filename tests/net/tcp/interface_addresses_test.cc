#include "net/tcp/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::net::tcp {
namespace {

constexpr unsigned kUp = IFF_UP;
constexpr unsigned kLoopback = IFF_UP | IFF_LOOPBACK;
// No flags at all, so neither up nor loopback; the "down" case also uses IFF_LOOPBACK without
// IFF_UP, which is expected to be left out too.
constexpr unsigned kDown = 0;

// One entry as getifaddrs gives it: an interface, its flags, and an address
// ("" for an entry without one, "link" for the interface's link-layer entry).
struct Entry {
  const char* interface;
  unsigned flags;
  std::string address;
};

// A getifaddrs list made of entries, in their order, alive as long as this.
class InterfaceList {
 public:
  // Both vectors are sized once, before any pointer into them is taken, so ifa_next and ifa_addr
  // stay valid; growing either later would leave them dangling. Value-initialisation zeroes every
  // field not set below, such as ifa_netmask.
  explicit InterfaceList(const std::vector<Entry>& entries)
      : nodes_(entries.size()), addresses_(entries.size()) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ifaddrs& node = nodes_[i];
      // The last node ends the chain with nullptr, as getifaddrs does.
      node.ifa_next = i + 1 < entries.size() ? &nodes_[i + 1] : nullptr;
      // ifa_name is a plain char*, but the names are string literals, so nothing may write through
      // it.
      node.ifa_name = const_cast<char*>(entries[i].interface);
      node.ifa_flags = entries[i].flags;
      node.ifa_addr = address(entries[i].address, addresses_[i]);
    }
  }
  // An empty table gives nullptr, the same as getifaddrs reporting no interfaces, rather than
  // relying on what data() of an empty vector returns.
  const ifaddrs* get() const { return nodes_.empty() ? nullptr : nodes_.data(); }

 private:
  // Fills the zeroed storage and returns it as a sockaddr; "" and unparseable text give nullptr,
  // an entry without an address.
  static sockaddr* address(const std::string& text, sockaddr_storage& storage) {
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (text.empty()) return nullptr;
    if (text == "link") {
      // Only the family is set, which is enough to mark a link-layer entry that must be skipped.
      any->sa_family = AF_PACKET;
    } else if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      // The kernel gives link-local addresses their interface as scope.
      if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) v6->sin6_scope_id = 2;
    } else {
      // Bad text in a case table fails the test here instead of being silently dropped.
      ADD_FAILURE() << "not an address: " << text;
      return nullptr;
    }
    return any;
  }

  std::vector<ifaddrs> nodes_;
  std::vector<sockaddr_storage> addresses_;
};

std::vector<std::string> texts(const std::vector<asio::ip::address>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) out.push_back(a.to_string());
  return out;
}

// The multicast form promises no order: compared sorted.
std::vector<std::string> sorted_texts(const InterfaceAddresses& addresses) {
  // Converts to plain IPv4 addresses and sorts them, so a case's expected list can be written in
  // sorted order.
  std::vector<asio::ip::address_v4> sorted = addresses;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> out;
  for (const auto& a : sorted) out.push_back(a.to_string());
  return out;
}

TEST(InterfaceAddresses, ListenerAndMulticastFormsOfAnInterfaceList) {
  struct Case {
    const char* rule;
    std::vector<Entry> interfaces;
    std::vector<std::string> listener_v4;
    std::vector<std::string> listener_v6;
    std::vector<std::string> multicast;  // sorted
  };
  // Each case gives its rule, the entries in getifaddrs order, then the expected IPv4 listener,
  // IPv6 listener and sorted multicast results.
  const Case cases[] = {
      {"no interfaces at all", {}, {}, {}, {}},
      {"loopback alone, as in a test namespace",
       {{"lo", kLoopback, "127.0.0.1"}, {"lo", kLoopback, "::1"}},
       {"127.0.0.1"}, {"::1"}, {}},
      {"several interfaces: the listener form sorted, loopback only there",
       {{"lo", kLoopback, "127.0.0.1"}, {"wlan0", kUp, "192.168.1.20"}, {"eth0", kUp, "10.0.0.5"},
        {"eth0", kUp, "2001:db8::5"}, {"wlan0", kUp, "2001:db8::1"}, {"lo", kLoopback, "::1"}},
       {"10.0.0.5", "127.0.0.1", "192.168.1.20"}, {"::1", "2001:db8::1", "2001:db8::5"},
       {"10.0.0.5", "192.168.1.20"}},
      {"an address given twice on one interface, once",
       {{"eth0", kUp, "10.0.0.5"}, {"eth0", kUp, "2001:db8::5"}, {"eth0", kUp, "10.0.0.5"},
        {"eth0", kUp, "2001:db8::5"}},
       {"10.0.0.5"}, {"2001:db8::5"}, {"10.0.0.5"}},
      {"an address on two interfaces, once",
       {{"eth0", kUp, "10.0.0.5"}, {"eth0", kUp, "2001:db8::5"}, {"br0", kUp, "192.168.7.1"},
        {"br0", kUp, "10.0.0.5"}, {"br0", kUp, "2001:db8::5"}},
       {"10.0.0.5", "192.168.7.1"}, {"2001:db8::5"}, {"10.0.0.5", "192.168.7.1"}},
      {"IPv6 link-local left out, other IPv6 kept",
       {{"eth0", kUp, "fe80::1"}, {"eth0", kUp, "2001:db8::5"}, {"wlan0", kUp, "fe80::2"},
        {"eth0", kUp, "fd00::7"}},
       {}, {"2001:db8::5", "fd00::7"}, {}},
      {"interfaces that are down left out",
       {{"lo", kLoopback, "127.0.0.1"}, {"eth1", kDown, "172.16.0.1"}, {"eth1", kDown, "2001:db8::9"},
        {"lo2", IFF_LOOPBACK, "127.0.0.9"}},
       {"127.0.0.1"}, {}, {}},
      {"another address of a loopback interface: listener form only",
       {{"lo", kLoopback, "127.0.0.1"}, {"lo", kLoopback, "10.99.0.1"}},
       {"10.99.0.1", "127.0.0.1"}, {}, {}},
      {"a loopback address on another interface: listener form only",
       {{"dummy0", kUp, "127.0.0.2"}, {"eth0", kUp, "10.0.0.5"}},
       {"10.0.0.5", "127.0.0.2"}, {}, {"10.0.0.5"}},
      {"entries without an address and link-layer entries skipped",
       {{"eth0", kUp, ""}, {"eth0", kUp, "link"}, {"eth0", kUp, "10.0.0.5"}, {"tun0", kUp, ""}},
       {"10.0.0.5"}, {}, {"10.0.0.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // The list must outlive the three calls below, because they read through pointers into its
    // vectors.
    const InterfaceList list(c.interfaces);
    // The boolean picks the family: false yields the IPv4 column and true the IPv6 column.
    EXPECT_EQ(texts(listener_form(list.get(), false)), c.listener_v4);
    EXPECT_EQ(texts(listener_form(list.get(), true)), c.listener_v6);
    EXPECT_EQ(sorted_texts(multicast_form(list.get())), c.multicast);
  }
}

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
  // On a sorted list, adjacent_find reaching the end means no address appears twice.
  EXPECT_EQ(std::adjacent_find(listen_v4.begin(), listen_v4.end()), listen_v4.end());
  EXPECT_TRUE(std::all_of(listen_v4.begin(), listen_v4.end(), [](const auto& a) { return a.is_v4(); }));
  EXPECT_NE(std::find(listen_v4.begin(), listen_v4.end(), asio::ip::make_address("127.0.0.1")), listen_v4.end());
  EXPECT_TRUE(std::all_of(listen_v6.begin(), listen_v6.end(),
                          [](const auto& a) { return a.is_v6() && !a.to_v6().is_link_local(); }));

  // Multicast form: the IPv4 listener addresses but loopback, each once.
  std::vector<asio::ip::address> expected;
  // Built from the sorted listener form, so expected is sorted too and compares directly with the
  // sorted multicast result.
  for (const auto& a : listen_v4) {
    if (!a.is_loopback()) expected.push_back(a);
  }
  std::vector<asio::ip::address> got(multicast->begin(), multicast->end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace orvik::net::tcp
