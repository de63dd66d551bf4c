#pragma once
// Where a saved request may go when the program sends it itself: loopback, or the base URL of
// an env of a project the person added; never a link-local, cloud-metadata or special address,
// however it is written. Host texts are judged as they are, never resolved.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/config.hpp"
#include "util/result.hpp"
#include "util/urls.hpp"

namespace velkor::requests {

struct KnownProjects;

enum class AddressClass { cloud_metadata, loopback, link_local, special, ordinary };

/// An IPv4 address as a 32-bit number (a.b.c.d is a << 24 | …).
AddressClass classify_ipv4(std::uint32_t address);
/// An IPv6 address, including the IPv4 forms it can carry.
AddressClass classify_ipv6(const std::array<std::uint8_t, 16>& address);
/// An IP address in the comparable form of `util::normalize_host`; ordinary for a domain.
AddressClass classify_ip_address(const util::HostValue& address);

/// Nothing for loopback and ordinary addresses; the refusal for the others.
Result<void> check_ip_target(const util::HostValue& address);

/// metadata.goog, instance-data, instance-data.ec2.internal, metadata.google.internal (any
/// case, trailing dots ignored).
bool is_cloud_metadata_host(std::string_view host);

/// localhost, *.localhost and loopback addresses.
bool is_loopback_url(const util::Url& url);

/// The first protected env (projects in order, envs by name) on the URL's host; for loopback,
/// the env that is loopback on the same port.
std::optional<std::string> protected_env_for_url(const std::vector<project::ProjectConfig>& all,
                                                 const util::Url& url);

/// The env whose base URL has the URL's origin; for a loopback URL else the loopback env on
/// the same port.
std::optional<std::string> env_for_url(const std::vector<project::ProjectConfig>& all,
                                       const util::Url& url);

/// True for an env target, false for loopback; or the refusal.
Result<bool> check_request_target(const util::Url& url, const KnownProjects& projects);

}  // namespace velkor::requests
