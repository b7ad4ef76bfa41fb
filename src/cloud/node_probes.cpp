/*
 * Issues the three discovery GETs through one helper, Get, which caps each request's time-out by
 * the caller's deadline and turns redirects off. Health is judged from the /health body. Identity
 * is judged from a signed answer to a fresh random nonce, checked against the candidate's own key.
 * A directory is an anchor's node list filtered by PoPsFromList.
 */
#include "cloud/node_probes.h"

#include <array>

#include "cloud/base64.h"
#include "cloud/http_transfer.h"
#include "cloud/node_identity.h"
#include "cloud/node_url.h"
#include "common/json_read.h"
#include "common/random.h"
#include "common/text.h"

namespace cloud {
namespace {

using Clock = std::chrono::steady_clock;

// One GET under the limits, never following a redirect; nullopt when it cannot start in time.
std::optional<common::Result<HttpResponse>> Get(std::stop_token stop, std::string url, size_t max_body,
                                                const ProbeLimits& lim) {
  // A zero or negative configured time-out falls back to kNodeProbeTimeout. With the default 2500
  // ms and a deadline 800 ms away, the request gets 800 ms. Once the deadline has passed, nothing
  // is sent and nullopt is returned.
  auto timeout = lim.timeout.count() > 0 ? lim.timeout : kNodeProbeTimeout;
  if (lim.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*lim.deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    timeout = std::min(timeout, left);
  }
  HttpRequest req;
  req.url = std::move(url);
  req.timeout = timeout;
  req.max_body = max_body;
  req.follow_redirects = false;
  return Perform(stop, req);
}

// A text member: absent or null is empty; nullopt for any other type.
std::optional<std::string> TextMember(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The named text members of a JSON object, or nullopt when it is not such an object.
template <size_t N>
std::optional<std::array<std::string, N>> DecodeTexts(const nlohmann::json& j, const std::array<const char*, N>& keys) {
  if (!j.is_object()) return std::nullopt;
  std::array<std::string, N> out;
  for (size_t i = 0; i < N; ++i) {
    auto v = TextMember(j, keys[i]);
    // One wrongly typed member, say a number for region, rejects the whole object, not just that
    // field.
    if (!v) return std::nullopt;
    out[i] = std::move(*v);
  }
  return out;
}
template <size_t N>
std::optional<std::array<std::string, N>> ParseTexts(std::string_view body, const std::array<const char*, N>& keys) {
  return DecodeTexts(common::ParseJSONOrDiscarded(body), keys);
}

bool NodeHealthy(std::string_view body) {
  std::string lower = common::AsciiLower(body);
  // Both searches are needed because "unhealthy" contains "healthy": "Unhealthy" lowers to
  // "unhealthy" and fails, while "status: healthy" passes.
  return lower.find("healthy") != std::string::npos && lower.find("unhealthy") == std::string::npos;
}

// Any origin text other than "down" in any case, including an empty one, counts as up.
bool OriginUp(std::string_view origin) { return !common::EqualFoldAscii(origin, "down"); }

void SetLatency(NodeStatus& s, std::chrono::nanoseconds latency) {
  s.Latency = latency;
  s.latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(latency).count();
}

}  // namespace

std::optional<NodeStatus> ProbeNodeHealth(std::stop_token stop, std::string_view base, const ProbeLimits& lim) {
  auto resp = Get(stop, std::string(base) + "/health", kHealthBodyLimit, lim);
  if (!resp || !*resp) return std::nullopt;
  // Measured before the status check, from the send until now, so the latency includes reading the
  // body.
  auto latency = Clock::now() - (*resp)->sent;
  if ((*resp)->status != 200 || !NodeHealthy((*resp)->body)) return std::nullopt;
  NodeStatus s;
  s.url = std::string(base);
  SetLatency(s, latency);
  // The fields are optional: a healthy plain-text body still yields a status, with origin_ok left
  // at its default.
  if (auto doc = ParseTexts((*resp)->body, std::array{"node", "region", "origin"})) {
    s.name = (*doc)[0];
    s.region = (*doc)[1];
    s.origin_ok = OriginUp((*doc)[2]);
  }
  return s;
}

IdentityProbe ProbeIdentity(std::stop_token stop, const PoP& pop, const ProbeLimits& lim) {
  IdentityProbe out;
  auto key = DecodePublicKey(pop.public_key);
  // A candidate whose stored key is not 32 bytes can never prove itself, so it is an impostor
  // without any request.
  if (!key) {
    out.result = Identity::kImpostor;
    return out;
  }
  auto nonce = common::RandomHex(16);
  if (!nonce) return out;  // unreachable
  auto resp = Get(stop, pop.url + "/.well-known/quillora-pop?nonce=" + *nonce, kIdentityBodyLimit, lim);
  // No answer, or a transfer broken before the whole document arrived, proves nothing either way.
  if (!resp || !*resp || (*resp)->status != 200) return out;
  const HttpResponse& r = **resp;

  // The node answered 200, so from here on every failed check means impostor rather than
  // unreachable.
  out.result = Identity::kImpostor;
  auto doc = ParseTexts(r.body, std::array{"proto", "pop_id", "public_key", "signature", "name", "region", "origin"});
  if (!doc) return out;
  auto& [proto, pop_id, doc_key, signature, name, region, origin] = *doc;
  if (proto != kPoPProto) return out;
  auto got_key = DecodeBase64(doc_key);
  // The advertised key must equal the candidate's stored key byte for byte; another valid key is
  // rejected.
  if (!got_key || *got_key != *key) return out;
  std::string expected_id = PopFingerprint(*key);
  if (pop_id != expected_id) return out;
  auto sig = DecodeBase64(signature);
  // The signed text holds this probe's own nonce, so a recorded answer to an earlier challenge
  // does not verify.
  if (!sig || !VerifyEd25519(*key, IdentityMessage(*nonce, expected_id), *sig)) return out;

  out.result = Identity::kVerified;
  NodeStatus& s = out.status;
  s.url = pop.url;
  s.name = name.empty() ? pop.name : name;
  s.region = region.empty() ? pop.region : region;
  s.pop_id = expected_id;
  s.verified = true;
  // Here latency runs from the send to headers_at, whereas ProbeNodeHealth counts until after the
  // body.
  SetLatency(s, r.headers_at - r.sent);
  s.origin_ok = OriginUp(origin);
  return out;
}

std::optional<std::vector<PoP>> FetchDirectory(std::stop_token stop, std::string_view anchor, const ProbeLimits& lim) {
  auto resp = Get(stop, std::string(anchor) + "/api/v1/nodes", kDirectoryBodyLimit, lim);
  if (!resp || !*resp || (*resp)->status != 200) return std::nullopt;
  auto j = common::ParseJSONOrDiscarded((*resp)->body);
  // The answer must decode whole as {data: {nodes: [PoP]}}; absent or null parts are empty.
  if (!j.is_object()) return std::nullopt;
  std::vector<PoP> entries;
  auto data = j.find("data");
  if (data != j.end() && !data->is_null()) {
    if (!data->is_object()) return std::nullopt;
    auto nodes = data->find("nodes");
    if (nodes != data->end() && !nodes->is_null()) {
      if (!nodes->is_array()) return std::nullopt;
      for (const auto& e : *nodes) {
        auto t = DecodeTexts(e, std::array{"url", "pop_id", "public_key", "name", "region"});
        // One malformed entry makes the whole directory count as not answered, while an entry that
        // decodes but fails validation is only dropped.
        if (!t) return std::nullopt;
        entries.push_back(PoP{(*t)[0], (*t)[1], (*t)[2], (*t)[3], (*t)[4]});
      }
    }
  }
  // The cut comes before validation: a directory of 100 entries yields only the valid ones among
  // its first 64.
  if (entries.size() > kDirectoryEntries) entries.resize(kDirectoryEntries);
  return PoPsFromList(entries);
}

}  // namespace cloud
