/*
 * Checks the text `FormatNodesDiag` builds from hand-filled `NodesDiag` values, with no discovery
 * run: the head lines, the padded table, the `*` and `-` marks and the closing lines. It also
 * checks which URLs `IsLoopbackURL` treats as the loopback of a development cloud.
 */
#include "nodes_diag.h"

#include <gtest/gtest.h>

#include "cloud_settings.h"

namespace agent {
namespace {

// Sets only the fields the report prints; every other `NodeStatus` field keeps its default.
cloud::NodeStatus Node(std::string url, int64_t ms, bool central, bool verified, bool origin_ok, std::string name,
                       std::string region) {
  cloud::NodeStatus n;
  n.url = std::move(url);
  n.latency_ms = ms;
  n.central = central;
  n.verified = verified;
  n.origin_ok = origin_ok;
  n.name = std::move(name);
  n.region = std::move(region);
  return n;
}

// The central node is the target, so its row gets `*` and the two warning lines follow. A latency
// of 1234567 has 7 characters, more than the column's 6, so `Pad` adds no blanks and the row runs
// wider. "API central" is 11 characters against 9 and is not padded either; its empty name and
// region leave two trailing blanks.
TEST(NodesDiagTest, CentralFirstReport) {
  NodesDiag d;
  d.anchors = {"https://api.exemplo", "http://127.0.0.1:3000"};
  d.seeds = {"https://borda.exemplo"};
  d.saved = {"https://são-paulo.exemplo"};
  d.ranked = std::vector<cloud::NodeStatus>{
      Node("https://api.exemplo", 12, true, false, true, "", ""),
      Node("https://são-paulo.exemplo", 1234567, false, true, false, "Nó São Paulo", "sp"),
      Node("https://borda.exemplo", 7, false, false, false, "Borda", ""),
  };
  // The mark goes to the first ranked node whose URL equals `target` exactly.
  d.target = "https://api.exemplo";
  EXPECT_EQ(FormatNodesDiag(d),
            "API central (âncora): https://api.exemplo, http://127.0.0.1:3000\n"
            "PoPs fixados: https://borda.exemplo\n"
            "PoPs guardados da última vez: https://são-paulo.exemplo\n"
            "\n"
            "DESTINO                                      LATÊNCIA  ORIGEM   TIPO      NOME/REGIÃO\n"
            "* https://api.exemplo                            12 ms  ok       API central  \n"
            "  https://são-paulo.exemplo                  1234567 ms  fora     PoP (id ok) Nó São Paulo sp\n"
            "  https://borda.exemplo                           7 ms  fora     PoP       Borda \n"
            "\n"
            "* = o destino que o totem usará (PoP no ar vem antes da API central; a central é a reserva)\n"
            "Aviso: nenhum PoP com a API no ar foi encontrado, então o totem vai direto à API central.\n"
            "       Confira em Plataforma > PoPs se o PoP está ativo e ONLINE (a API só publica PoPs online).\n");
}

// A node the agent may not hand its credential to is listed with its own mark, never the choice's,
// even when it ranks first, and the fixed line about the choice is followed by what that mark
// means; with none left, the report ends with the URL the agent follows instead.
TEST(NodesDiagTest, OnlyANodeThatMayReceiveTheCredentialIsTheChoice) {
  NodesDiag d;
  d.anchors = {"http://127.0.0.1:3000"};
  d.ranked = std::vector<cloud::NodeStatus>{
      Node("http://127.0.0.1:4300", 3, false, true, true, "Inventado", ""),
      Node("http://127.0.0.1:3000", 9, true, false, true, "", ""),
  };
  d.target = "http://127.0.0.1:3000";
  // The node ranked first is barred, so it gets `-` and never `*`. The `-` legend is then printed
  // after the `*` line.
  d.noCredential = {"http://127.0.0.1:4300"};
  const auto head = [](std::string mark) {
    return "API central (âncora): http://127.0.0.1:3000\n"
           "\n"
           "DESTINO                                      LATÊNCIA  ORIGEM   TIPO      NOME/REGIÃO\n" +
           mark + " http://127.0.0.1:4300                           3 ms  ok       PoP (id ok) Inventado \n";
  };
  EXPECT_EQ(FormatNodesDiag(d),
            head("-") +
                "* http://127.0.0.1:3000                           9 ms  ok       API central  \n"
                "\n"
                "* = o destino que o totem usará (PoP no ar vem antes da API central; a central é a reserva)\n"
                "- = não pode receber a credencial do totem, por isso nunca é o escolhido\n"
                "Aviso: nenhum PoP com a API no ar foi encontrado, então o totem vai direto à API central.\n"
                "       Confira em Plataforma > PoPs se o PoP está ativo e ONLINE (a API só publica PoPs online).\n");
  // With no target, `refused` is false for every row, so the barred node loses its `-` (head("
  // ")). The report instead ends with the line that no node may receive the credential, then the
  // `choice` text.
  d.target.clear();
  d.noCredential.push_back("http://127.0.0.1:3000");
  d.choice = "https://paired.exemplo [pareamento]";
  EXPECT_EQ(FormatNodesDiag(d), head(" ") + "  http://127.0.0.1:3000                           9 ms  ok       API central  \n"
                                       "\nNenhum destino que respondeu pode receber a credencial do totem.\n"
                                       "\nO totem usará: https://paired.exemplo [pareamento]\n");
}

TEST(NodesDiagTest, NothingAnswered) {
  NodesDiag d;
  d.anchors = {"http://127.0.0.1:3000"};
  // A failed ranking prints only its error after the head. With `choice` empty, `Choice` adds
  // nothing.
  d.ranked = common::Fail("nem a API central nem nenhum PoP respondeu");
  EXPECT_EQ(FormatNodesDiag(d),
            "API central (âncora): http://127.0.0.1:3000\n"
            "\nNada respondeu: nem a API central nem nenhum PoP respondeu\n");
}

TEST(CloudSettingsTest, LoopbackURLsOfTheDevelopmentCloud) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"http://127.0.0.1:3000", true},  {"http://LOCALHOST:8787/", true}, {"http://[::1]:3000", true},
      {"https://localhost", true},      {"http://127.0.0.2:3000", false}, {"http://[::ffff:127.0.0.1]", false},
      {"https://api.exemplo", false},   {"not a url", false},             {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackURL(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace agent
