/*
 * Answers whether a name belongs to a fixed vocabulary, by binary search over one sorted table
 * built at compile time. The search relies on byte order, in which capitals come before small
 * letters: "closeReason" stands before "closed" because 'R' (0x52) is below 'd' (0x64). The
 * static_assert keeps that order by stopping the build when an entry is out of place. It guards
 * the written size too: with fewer names than the size says, the rest of the array is empty views,
 * which sort below "written" and trip the same assertion, while too many names do not compile.
 * Nothing changes at run time, so threads can call in without a lock.
 */
#include "project/answer_names.hpp"

#include <algorithm>
#include <array>

namespace velkor::project {
namespace {

// Sorted by byte, for the binary search. A field added to an answer without its name here is
// only masked where a secret begins like it: the over-masking is the safe side.
// clang-format off
constexpr std::array<std::string_view, 467> kAnswerMemberNames = {
    "aborted", "accept", "acceptLanguage", "acceptNote", "action", "actions", "active",
    "activeTag", "actual", "addCriteria", "addLinks", "allowPassword", "append", "applied",
    "approvals", "arguments", "armedAt", "arrived", "article", "assertion", "assertions",
    "assertionsFailed", "attachments", "author", "authorization", "baseCommit", "baseUrl",
    "before", "behavior", "binary", "blocking", "blockingMs", "bodies", "bodyBytes", "bodyChars",
    "bodyNote", "bodyTruncated", "bottom", "buffer", "buffered", "button", "buttons", "byPage",
    "byType", "canSend", "cancelled", "caption", "capture", "changed", "checked", "checks",
    "chunks", "cleared", "clicked", "client", "clientWidth", "clientX", "clientY", "closeReason",
    "closed", "closedAt", "clsCur", "clsFirst", "clsLast", "codeRan", "collectionId",
    "collectionRunId", "collections", "column", "compact", "comparison", "complete", "completed",
    "config", "configWarnings", "confirm", "confirmed", "connect", "connectMs", "connected",
    "console", "contains", "contentHash", "contentType", "continueOnFailure", "cookie", "counter",
    "covering", "created", "createdAt", "credential", "credentials", "criteria", "current",
    "cursors", "cutInside", "decoded", "decodedBodySize", "decodedBytes", "defaultEnv", "deleted",
    "deltaPct", "description", "desktop", "detail", "detailed", "devtools", "direction", "display",
    "documents", "domContentLoadedMs", "domInteractiveMs", "doubleClick", "download", "downloadMs",
    "drawer", "dropped", "droppedAgentRequests", "droppedCon", "droppedErr", "duration",
    "durationMs", "durationThreshold", "editable", "effect", "elements", "emulation", "enabled",
    "encodedBodySize", "encodedBytes", "endedAt", "endpoints", "entries", "entryId", "ephemeral",
    "equals", "errorDetails", "errorIds", "errorKind", "errored", "errors", "errorsSinceSeq",
    "evaluate", "events", "eventsource", "evidence", "exclude", "exists", "exitCode", "expect",
    "expected", "expectedLength", "expects", "expiresAt", "expression", "failed",
    "failedAssertion", "failing", "failingRequests", "fields", "filter", "findings", "fingerprint",
    "firstAt", "firstFailure", "firstTs", "flatten", "focusUnknown", "focused", "folder",
    "foreign", "format", "forward", "foundVia", "framed", "frames", "fromEval", "fullPage",
    "gitDirty", "gitHead", "groups", "guideCaption", "guideShot", "hasConfig", "headers",
    "headings", "headline", "height", "heldBytes", "hidden", "history", "iframes", "ignore",
    "ignored", "images", "inflight", "initiator", "initiatorType", "inline", "inpCount", "inpIds",
    "inputNote", "inputType", "insecureTls", "intact", "interactions", "interactive", "invalid",
    "invalidIgnore", "issues", "jsonPath", "languages", "lastAction", "lastActivity",
    "lastActivityMsAgo", "lastAt", "lastModified", "lastRead", "lastResourceMsAgo", "lastRun",
    "lastTs", "layout", "layoutCheck", "lcpDone", "lcpElement", "limitBytes", "linkRuns",
    "linkTests", "linksTotal", "loadMs", "loaded", "loading", "locale", "location", "locator",
    "logsDropped", "longTasks", "markdownPath", "masked", "matched", "matches", "maxChars",
    "maxFindings", "maxTouchPoints", "measure", "measured", "median", "memory", "message",
    "messages", "method", "metric", "minDurationMs", "minFont", "minFontPx", "missing", "mobile",
    "multiline", "multiple", "navPushed", "navType", "navigate", "navigated", "navigation",
    "network", "networkIdle", "newDocument", "nextHopProtocol", "nextSeq", "nextSince", "notShown",
    "obscuredBy", "onScreen", "onTarget", "opaqueIframes", "openedAt", "options", "orderFile",
    "origin", "origins", "others", "outDir", "outcome", "overlapPx", "overwrite", "pageHolds",
    "pageUrl", "passed", "password", "pattern", "pending", "perCharMs", "perTest", "performance",
    "position", "pressed", "pretty", "preview", "previousLoads", "profile", "project",
    "projectRoot", "projectRootId", "protected", "protocol", "protocols", "rating", "readOnly",
    "readOnlyApproved", "readOnlyDeclared", "readable", "readyState", "reason", "received",
    "recent", "reconnect", "reconnecting", "reconnects", "record", "redirect", "redirectMs",
    "redirected", "reference", "region", "related", "reload", "repeat", "repeatLine",
    "repeatWrites", "repeats", "replace", "replaced", "replay", "replayId", "reportHtml",
    "reportId", "reportJson", "reportPath", "request", "requestBody", "requestHeaders",
    "requestId", "requested", "requests", "resolved", "resourceCount", "resources", "response",
    "responseBody", "responseBodyPreview", "responseHeaders", "responseType", "restricted",
    "result", "results", "rootId", "runIds", "runner", "samples", "schema", "schemaVersion",
    "screenHeight", "screenWidth", "screenshot", "screenshots", "script", "scriptRunId", "scroll",
    "scrollHeight", "scrollWidth", "scrollY", "scroller", "secret", "secretText", "secretTyped",
    "secretsLocal", "select", "selected", "selector", "sensitive", "serverTiming", "setCriterion",
    "settled", "severity", "shared", "sinceSeq", "skipped", "slowMoMs", "slowMs", "smallText",
    "snapshot", "snippet", "snippetStart", "source", "staged", "startTs", "started", "startedAt",
    "startedBy", "states", "status", "statusText", "stepTitles", "stopped", "stoppedAt", "stream",
    "streamId", "streams", "submit", "submits", "submitted", "summary", "support", "tablet",
    "tapMin", "tapTargetMinPx", "tapTargetWarnPx", "tapWarn", "target", "temporary", "testId",
    "testRuns", "ticket", "timeoutMs", "timing", "timings", "totalBytes", "totalMs", "totals",
    "transfer", "transferBytes", "transferSize", "transport", "truncated", "trusted", "ttfbMs",
    "ttlDays", "unlink", "unmodifiedText", "unresolved", "updatedAt", "updatedTs", "upload",
    "uploaded", "urlContains", "usedBytes", "userAgent", "username", "valueMatches", "values",
    "variables", "variablesToDefine", "velkorVersion", "verbose", "verdict", "verified", "version",
    "viewport", "viewports", "vitals", "waitMs", "waitedMs", "warnings", "websocket", "wikiPath",
    "window", "written",
};
// clang-format on

static_assert(std::is_sorted(kAnswerMemberNames.begin(), kAnswerMemberNames.end()));

}  // namespace

// The match is on the whole name and on exact case: "baseUrl" is found, while "baseurl", "base"
// and "baseUrls" are not. An empty name gives false, since no entry is empty. To add a name, put
// it at its place in byte order and raise the array size by one in the same change, or the build
// stops. A name entered twice would still pass the order check, which accepts equal neighbours,
// and would not change an answer; it would only take up a slot. Names under six letters are left
// out of the table on purpose, so "id" or "url" gives false here even where an answer has such a
// field.
bool is_answer_member_name(std::string_view name) {
  // Uses the default less-than of string_view, the same comparison the static_assert checks the
  // table with; the two must stay alike, since a search by another order (one that ignores case,
  // say) could miss entries that are there. Each step halves what is left of the 467 names (467,
  // 233, 116, 58, 29, 14, 7, 3, 1), so about nine steps settle a lookup, whether it hits or not.
  // The argument is only compared as a view: no string is built and nothing is allocated, which
  // keeps the call cheap enough to make for each member of a large answer.
  return std::binary_search(kAnswerMemberNames.begin(), kAnswerMemberNames.end(), name);
}

}  // namespace velkor::project
