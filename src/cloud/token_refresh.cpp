// Token expiry and the refresh of a token close to it.
#include "cloud/token_refresh.h"

#include <nlohmann/json.hpp>

#include "cloud/answers.h"
#include "cloud/syncer.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/text.h"
#include "db/store.h"

namespace cloud {
namespace {

// Strict URL-safe Base64 without padding.
std::optional<std::string> DecodeBase64URL(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // stray low bits
  return out;
}

}  // namespace

std::optional<common::Time> TokenExpiry(std::string_view token) {
  auto parts = common::Split(token, ".");
  if (parts.size() != 3) return std::nullopt;
  auto payload = DecodeBase64URL(parts[1]);
  if (!payload) return std::nullopt;
  auto j = common::ParseJSONOrDiscarded(*payload);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("exp");
  if (it == j.end() || !it->is_number()) return std::nullopt;
  double exp = it->get<double>();
  auto secs = static_cast<int64_t>(exp);
  if (secs == 0) return std::nullopt;
  return common::Time(std::chrono::seconds(secs));
}

common::Status Syncer::MaybeRefreshToken(std::stop_token stop) {
  Credentials c = CurrentCreds();
  auto exp = TokenExpiry(c.Token);
  if (!exp || *exp - common::Now() > opts_.timing.RefreshWindow) return {};
  auto res = client_->Do(stop, "POST", "/api/v1/sync/refresh", c.Token, std::nullopt, opts_.timing.RefreshTimeout);
  if (!res) return common::Fail(res.error());
  auto answer = DecodeRefreshAnswer(*res);
  if (!answer || !answer->success || answer->token.empty()) return common::Fail("resposta de renovação inválida");
  const std::string& fresh = answer->token;
  // The cloud may already have revoked the old token: the new one is used from now on even when
  // it cannot be saved (the next start would need a new pairing, but this run keeps working).
  {
    std::lock_guard lock(mu_);
    if (creds_.Token == c.Token) creds_.Token = fresh;
  }
  auto saved = store_->SaveConfig("token", fresh);
  if (!saved) return common::FailWrap(saved.error(), "não foi possível gravar o novo token");
  common::Logf("[Sync] 🔑 Token do totem renovado.");
  return {};
}

}  // namespace cloud
