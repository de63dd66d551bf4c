#include "runs/report_masking.hpp"

#include <nlohmann/json.hpp>

#include "project/masking.hpp"
#include "util/trace.hpp"

namespace velkor::runs {
namespace {

// The walk comes from the records' own field declarations (the ones that write report.json),
// so every text of every part is reached, including fields declared later, while numbers,
// flags, enumeration names and the records' own member names are never shown to it and the
// copy always reads back.
class SecretMasker final : public json::TextVisitor {
 public:
  explicit SecretMasker(const std::vector<std::string>& secrets) : secrets_(secrets) {}

  void text(std::string& text) override {
    std::string masked = project::mask_and_redact_text(text, secrets_);
    if (masked != text) text = std::move(masked);
  }
  // A page can carry a typed value as a member name, so those are masked here as well.
  void carried(json::Value& value) override { project::mask_and_redact_json(value, secrets_); }

 private:
  const std::vector<std::string>& secrets_;
};

}  // namespace

model::Report mask_report_secrets(const model::Report& report,
                                  const std::vector<std::string>& secrets) {
  util::TraceScope traced("phase", "mask");
  model::Report copy = report;
  SecretMasker masker(secrets);
  json::visit_texts(copy, masker);
  // The id names the run's folder: masked, the report would point at a folder that is not there.
  copy.id = report.id;
  return copy;
}

}  // namespace velkor::runs
