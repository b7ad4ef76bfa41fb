/*
 * Turns the body of a print-order poll into a list of PulledJob. After a depth check and a parse,
 * it walks the root, then data, then jobs, and fills each job's five text fields through Text.
 * Member makes a null member the same as an absent one at every level, so either gives an empty
 * list or an empty field. A member of the wrong type ends the whole decode with an error, so one
 * bad item loses the whole answer.
 */
#include "cloud/print_orders.h"

#include <nlohmann/json.hpp>

#include "common/json_read.h"

namespace cloud {
namespace {

using nlohmann::json;

// The member `key` of `obj` when present and not null, else nullptr.
const json* Member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// Leaves `out` as it was when the member is absent or null, so that PulledJob field stays empty.
common::Status Text(const json& obj, const char* key, std::string& out) {
  const json* v = Member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return common::Failf("campo {} não é texto", key);
  out = v->get_ref<const std::string&>();
  return {};
}

common::Result<PulledJob> DecodeJob(const json& j) {
  PulledJob job;
  // A null list item still yields a job, with every field empty.
  if (j.is_null()) return job;
  if (!j.is_object()) return common::Fail("trabalho não é um objeto");
  for (auto [key, out] : {std::pair{"id", &job.ID}, {"kind", &job.Kind}, {"participant_id", &job.ParticipantID},
                          {"participant_name", &job.ParticipantName}, {"zpl", &job.ZPL}}) {
    if (auto st = Text(j, key, *out); !st) return std::unexpected(st.error());
  }
  return job;
}

}  // namespace

common::Result<std::vector<PulledJob>> DecodePulledJobs(std::string_view body) {
  if (!common::WithinJsonDepth(body)) return common::Fail("JSON aninhado demais");
  json root;
  try {
    root = json::parse(body);
  } catch (const json::exception& e) {
    return common::Fail(e.what());
  }
  std::vector<PulledJob> jobs;
  if (root.is_null()) return jobs;
  if (!root.is_object()) return common::Fail("a resposta não é um objeto JSON");
  const json* data = Member(root, "data");
  if (data == nullptr) return jobs;
  if (!data->is_object()) return common::Fail("campo data não é um objeto");
  const json* list = Member(*data, "jobs");
  if (list == nullptr) return jobs;
  if (!list->is_array()) return common::Fail("campo jobs não é uma lista");
  for (const auto& item : *list) {
    auto job = DecodeJob(item);
    if (!job) return std::unexpected(job.error());
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

}  // namespace cloud
