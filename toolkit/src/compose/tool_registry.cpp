// The handlers of this build: every group of tools registers its handlers here, once. This is
// the top of the toolkit's libraries: the groups live in every layer below and none of them
// includes this.
// The function belongs to the dispatcher (tools/dispatch.hpp declares it and calls it), so it
// is defined in the dispatcher's namespace; this folder adds no names of its own.
#include "collections/tools.hpp"
#include "layout/check.hpp"
#include "perf/tools.hpp"
#include "requests/tools.hpp"
#include "savedexec/project_info_tool.hpp"
#include "savedexec/replay_tool.hpp"
#include "savedexec/saved_tools.hpp"
#include "savedexec/script_tool.hpp"
#include "shots/tool.hpp"
#include "streams/tools.hpp"
#include "tasks/tools.hpp"
#include "testexec/guide_export_tool.hpp"
#include "testexec/run_tools.hpp"
#include "tools/batch.hpp"
#include "tools/capture_tools.hpp"
#include "tools/click.hpp"
#include "tools/dispatch.hpp"
#include "tools/keyboard.hpp"
#include "tools/navigation.hpp"
#include "tools/page_fetch.hpp"
#include "tools/page_ops.hpp"
#include "tools/read_page.hpp"
#include "tools/services.hpp"
#include "tools/snapshot.hpp"
#include "tools/tabs.hpp"
#include "tools/typing.hpp"
#include "tools/upload_tool.hpp"
#include "tools/url_check.hpp"
#include "tools/wait_close.hpp"
#include "ui/drawer_tool.hpp"

namespace velkor::tools {

const ToolRegistry& tool_registry() {
  static const ToolRegistry registry = [] {
    ToolRegistry r;
    register_tab_tools(r);
    register_url_check_tool(r);
    register_navigation_tools(r);
    register_page_op_tools(r);
    register_click_tool(r);
    register_typing_tool(r);
    register_keyboard_tool(r);
    register_snapshot_tools(r);
    register_wait_and_close_tools(r);
    register_page_fetch_tool(r);
    register_upload_tool(r);
    register_read_page_tool(r);
    register_batch_tool(r);
    register_capture_tools(r);
    ui::register_drawer_tool(r);
    services::register_service_tools(r);
    shots::register_screenshot_tool(r);
    testexec::register_test_run_tools(r);
    testexec::register_guide_export_tool(r);
    streams::register_stream_tools(r);
    savedexec::register_saved_test_tools(r);
    savedexec::register_replay_tool(r);
    savedexec::register_script_tool(r);
    savedexec::register_project_info_tool(r);
    collections::register_collection_tools(r);
    requests::register_request_tools(r);
    perf::register_perf_tools(r);
    tasks::register_task_tools(r);
    layout::register_layout_tool(r);
    return r;
  }();
  return registry;
}

}  // namespace velkor::tools
