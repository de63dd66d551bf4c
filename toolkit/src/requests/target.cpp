#include "requests/target.hpp"

#include <fmt/format.h>

#include "requests/exec.hpp"
#include "util/text.hpp"

namespace velkor::requests {
namespace {

constexpr std::uint32_t v4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

bool is_metadata_ipv4(std::uint32_t address) {
  return address == v4(169, 254, 169, 254) || address == v4(100, 100, 100, 200) ||
         address == v4(192, 0, 0, 192);
}

bool is_special_ipv4(std::uint32_t address) {
  const std::uint32_t first = address >> 24;
  return (first >= 224 && first <= 239) || address == 0 || address == 0xFFFFFFFFu;
}

// An IPv4 address hidden inside an IPv6 one is never a way to reach this computer's loopback:
// whatever translates it would not land on our own 127/8, so it is refused as special.
AddressClass classify_embedded_ipv4(std::uint32_t address) {
  if (is_metadata_ipv4(address)) return AddressClass::cloud_metadata;
  if (address >> 24 == 127) return AddressClass::special;
  if (address >> 16 == v4(0, 0, 169, 254)) return AddressClass::link_local;
  if (is_special_ipv4(address)) return AddressClass::special;
  return AddressClass::ordinary;
}

std::optional<std::uint16_t> host_port(const util::Url& url) {
  return util::url_port(url);
}

bool loopback_ports_match(const util::Url& a, const util::Url& b) {
  const auto x = host_port(a);
  const auto y = host_port(b);
  return x && y && *x == *y;
}

}  // namespace

AddressClass classify_ipv4(std::uint32_t address) {
  if (is_metadata_ipv4(address)) return AddressClass::cloud_metadata;
  if (address >> 24 == 127) return AddressClass::loopback;
  if (address >> 16 == v4(0, 0, 169, 254)) return AddressClass::link_local;
  if (is_special_ipv4(address)) return AddressClass::special;
  return AddressClass::ordinary;
}

AddressClass classify_ipv6(const std::array<std::uint8_t, 16>& bytes) {
  std::array<std::uint16_t, 8> g{};
  for (std::size_t i = 0; i < 8; ++i) {
    g[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  auto zero = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i <= to; ++i) {
      if (g[i] != 0) return false;
    }
    return true;
  };
  const std::uint32_t last32 = static_cast<std::uint32_t>(g[6]) << 16 | g[7];
  if (zero(0, 4) && g[5] == 0xFFFF) return classify_ipv4(last32);
  if (g[0] == 0x64 && g[1] == 0xFF9B && g[2] == 1) return classify_embedded_ipv4(last32);
  if (g[0] == 0x64 && g[1] == 0xFF9B && zero(2, 5)) return classify_embedded_ipv4(last32);
  if (g[0] == 0x2002) {
    return classify_embedded_ipv4(static_cast<std::uint32_t>(g[1]) << 16 | g[2]);
  }
  if (zero(0, 5) && (g[6] != 0 || g[7] >= 2)) return classify_embedded_ipv4(last32);
  if (zero(0, 6) && g[7] == 1) return AddressClass::loopback;
  if (g[0] == 0xFD00 && g[1] == 0xEC2 && zero(2, 6) && g[7] == 0x254) {
    return AddressClass::cloud_metadata;
  }
  if (g[0] >= 0xFE80 && g[0] <= 0xFEBF) return AddressClass::link_local;
  if (zero(0, 7) || g[0] >= 0xFF00) return AddressClass::special;
  return AddressClass::ordinary;
}

AddressClass classify_ip_address(const util::HostValue& address) {
  switch (address.kind) {
    case util::HostKind::ipv4:
      return classify_ipv4(address.ipv4);
    case util::HostKind::ipv6:
      return classify_ipv6(address.ipv6);
    default:
      return AddressClass::ordinary;
  }
}

Result<void> check_ip_target(const util::HostValue& address) {
  switch (classify_ip_address(address)) {
    case AddressClass::link_local:
      return fail("refused: link-local addresses (169.254.0.0/16, fe80::/10) are never requested");
    case AddressClass::cloud_metadata:
      return fail("refused: that address is a cloud metadata service");
    case AddressClass::special:
      return fail("refused: that address (unspecified, multicast or broadcast) is never requested");
    default:
      return {};
  }
}

bool is_cloud_metadata_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::string name = util::ascii_lower(host);
  return name == "metadata.goog" || name == "instance-data" ||
         name == "instance-data.ec2.internal" || name == "metadata.google.internal";
}

bool is_loopback_url(const util::Url& url) {
  switch (url.host_kind) {
    case util::HostKind::domain: {
      std::string_view host = url.host;
      while (!host.empty() && host.back() == '.') host.remove_suffix(1);
      const std::string name = util::ascii_lower(host);
      return name == "localhost" || name.ends_with(".localhost");
    }
    case util::HostKind::ipv4:
    case util::HostKind::ipv6: {
      const auto value = util::normalize_host(url.host);
      return value && classify_ip_address(*value) == AddressClass::loopback;
    }
    default:
      return false;
  }
}

std::optional<std::string> protected_env_for_url(const std::vector<project::ProjectConfig>& all,
                                                 const util::Url& url) {
  const bool loopback = is_loopback_url(url);
  for (const auto& config : all) {
    for (const auto& [name, env] : config.envs) {
      if (!env.is_protected) continue;
      const bool matches =
          loopback || is_loopback_url(env.base_url)
              ? loopback && is_loopback_url(env.base_url) && loopback_ports_match(url, env.base_url)
              : util::same_host(url.host, env.base_url.host);
      if (matches) return env.name.empty() ? name : env.name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> env_for_url(const std::vector<project::ProjectConfig>& all,
                                       const util::Url& url) {
  const std::string origin = util::url_origin(url);
  for (const auto& config : all) {
    for (const auto& [name, env] : config.envs) {
      if (util::url_origin(env.base_url) == origin) return env.name.empty() ? name : env.name;
    }
  }
  if (!is_loopback_url(url)) return std::nullopt;
  for (const auto& config : all) {
    for (const auto& [name, env] : config.envs) {
      if (is_loopback_url(env.base_url) && loopback_ports_match(url, env.base_url)) {
        return env.name.empty() ? name : env.name;
      }
    }
  }
  return std::nullopt;
}

Result<bool> check_request_target(const util::Url& url, const KnownProjects& projects) {
  if (!url.username.empty() || url.password) {
    return fail(
        "refused: a URL with a user name or password is never requested (use an Authorization "
        "header with a variable)");
  }
  if (url.host_kind == util::HostKind::domain && is_cloud_metadata_host(url.host)) {
    return fail("refused: that name is a cloud metadata service");
  }
  if (url.host_kind == util::HostKind::ipv4 || url.host_kind == util::HostKind::ipv6) {
    if (const auto value = util::normalize_host(url.host)) {
      if (auto checked = check_ip_target(*value); !checked) return fail(checked.error());
    }
  }
  if (is_loopback_url(url)) return false;
  const std::string origin = util::url_origin(url);
  for (const auto& config : projects.added) {
    for (const auto& env_origin : project::env_origins(config)) {
      if (env_origin == origin) return true;
    }
  }
  return fail(fmt::format(
      "refused: {} is not an allowed target. Saved requests go to loopback (localhost, "
      "127.0.0.1, ::1) or to the baseUrl of an env in .velkor/config.json of a project added "
      "in Velkor (Settings → Developer → Projects)",
      origin));
}

}  // namespace velkor::requests
