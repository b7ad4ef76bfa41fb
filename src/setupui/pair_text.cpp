/*
 * Turns the agent's pairing error into the message the page shows, and reduces typed codes to
 * ASCII letters and digits. Errors are classified by substring matching on the lower-cased text.
 * FriendlyPairError tests for the cloud refusal first, so that message wins over any keyword found
 * later.
 */
#include "setupui/pair_text.h"

#include <initializer_list>

#include "common/text.h"

namespace setupui {

namespace {

bool HasAny(const std::string& s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string FriendlyPairError(std::string_view agentError) {
  // Unicode lower case: "NÃO ENCONTRADO" must read as "não encontrado".
  auto e = common::ToLower(agentError);
  if (PairCloudRefused(agentError)) {
    return "O totem recusou o pareamento: a nuvem encontrada não é de confiança para receber a credencial do "
           "totem (não foi indicada na instalação nem é a nuvem oficial). Use a nuvem oficial ou peça ao suporte "
           "para indicar o endereço da nuvem.";
  }
  if (HasAny(e, {"expir"})) return "Este código expirou. Gere um novo no painel (Totens → Adicionar totem).";
  // "inv" is a bare prefix, so "inválido" or "invalid" both read as not found; because expiry is
  // tested first, a text saying "invalid or expired" reads as expired.
  if (HasAny(e, {"inv", "não encontrado", "not found"})) return "Código não encontrado. Confira os números e tente de novo.";
  if (HasAny(e, {"timeout", "deadline", "dial", "no such host"})) {
    return "Sem conexão com a internet. Verifique a rede deste computador e tente de novo.";
  }
  // A non-empty error that matches no keyword is shown verbatim after a generic prefix; only an
  // empty error gets the bare retry text.
  if (!agentError.empty()) return "Não foi possível conectar: " + std::string(agentError);
  return "Não foi possível conectar. Tente de novo.";
}

bool PairCloudRefused(std::string_view agentError) {
  return HasAny(common::ToLower(agentError), {"não pode receber a credencial"});
}

bool PairRejected(std::string_view agentError) {
  auto e = common::ToLower(agentError);
  // Both conditions must hold: "rejeitado: token" is not definitive, while "código rejeitado:
  // expirado" is.
  return HasAny(e, {"rejeitado"}) && HasAny(e, {"inválido", "invalido", "expirad", "não encontrado"});
}

std::string CleanPairCode(std::string_view code) {
  std::string out;
  for (char c : code)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out.push_back(c);
  return out;
}

std::string CleanPreviewCode(std::string_view code) {
  std::string out;
  for (char c : code) {
    // Lower-case letters are upper-cased before the filter, so "abcd-1234" becomes "ABCD1234"; the
    // pairing cleaner keeps the case instead.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out.push_back(c);
  }
  return out;
}

}  // namespace setupui
