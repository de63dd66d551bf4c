// Screenshots, language and trusted input of the headless host. These operations are built
// with the screenshot, emulation and input code; until then they refuse plainly.
#include <boost/asio/awaitable.hpp>

#include "host/headless_host.hpp"

namespace velkor::host {

namespace {
constexpr const char* kNotYet = "this operation is not available in this build of velkor-test";
}

Async<Result<std::string>> HeadlessHost::capture_screenshot(std::string, bool) {
  if (!renders_pages_)
    co_return fail(
        "this engine (Lightpanda) does not render pages: no screenshots; the run keeps DOM "
        "snapshots instead");
  co_return fail(kNotYet);
}

Async<Result<std::string>> HeadlessHost::capture_region_screenshot(std::string, ScreenshotRegion) {
  co_return fail(kNotYet);
}

Async<Result<model::Emulation>> HeadlessHost::emulate_viewport(std::string,
                                                               std::optional<model::ViewportSpec>) {
  co_return fail(kNotYet);
}

Async<Result<Done>> HeadlessHost::set_locale(std::string, std::optional<std::string>) {
  co_return fail(kNotYet);
}

Async<Result<Done>> HeadlessHost::dispatch_trusted_input(std::string, TrustedInput) {
  co_return fail(kNotYet);
}

}  // namespace velkor::host
