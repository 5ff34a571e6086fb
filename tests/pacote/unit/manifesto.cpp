// Reading a manifest and the rules common to every package: the reader's
// conventions as the manifest meets them, format and identity, counts, parts,
// files and the application to open, and the hand-over to the Mac rules.
#include "pacote/manifesto.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "apoio/fabrica.hpp"
#include "pacote/caminhos.hpp"

namespace pacote {
// Declaring PrintTo in namespace pacote lets gtest find it through argument-dependent lookup.
// Failed EXPECT_EQ checks on ErroDoPacote then print the kind number and the message.
void PrintTo(const ErroDoPacote& e, std::ostream* os) {
  *os << "{tipo " << int(e.tipo) << ", \"" << e.mensagem << "\"}";
}
}  // namespace pacote

namespace {

using apoio::ComponenteDeTeste;
using apoio::ManifestoDeTeste;
using Json = nlohmann::ordered_json;

constexpr int kAceito = -1;

// The defaults match the factory manifest's identity, so most tests vary only the text.
pacote::Resultado<pacote::Manifesto> ler(std::string_view texto,
                                         std::string_view produto = "sintetizador",
                                         std::string_view versao = "1.0.0",
                                         std::string_view plataforma = "macos-arm64") {
  return pacote::ler_manifesto(texto, produto, versao, plataforma);
}

// The reader's texts end with the place of the fault.
bool com_posicao(const std::string& mensagem) {
  // The regex is static so it is compiled once. regex_match must cover the whole message, so the
  // position has to come at the very end, with a line of at least 1 and a column that may be 0.
  static const std::regex fim(".* at line [1-9][0-9]* column [0-9]+");
  return std::regex_match(mensagem, fim);
}

ComponenteDeTeste& app(ManifestoDeTeste& m) { return m.componentes.at(0); }

// A bundle whose id and part name are numbered, so that many can stand together.
ComponenteDeTeste numerado(std::string destino, std::string pasta, int n) {
  // The number n gives the id cN and the part cN.zip, so numbered bundles never share an id or a
  // part.
  ComponenteDeTeste c = apoio::bundle(std::move(destino), std::move(pasta));
  c.id = "c" + std::to_string(n);
  c.arquivo_da_parte = "c" + std::to_string(n) + ".zip";
  return c;
}

// Eight components, one per destination and name the Mac rules allow together.
ManifestoDeTeste oito_componentes() {
  // The bundles land at indices 1 to 7 after the application at 0. The data component sits at 4
  // and the Audio Unit at 3, which the first test relies on. Eight is also the largest count
  // ComponentCount accepts.
  ManifestoDeTeste m = apoio::manifesto_valido();
  m.componentes.push_back(numerado("clap", "Sintetizador.clap", 1));
  m.componentes.push_back(numerado("vst3", "Sintetizador.vst3", 2));
  m.componentes.push_back(numerado("au", "Sintetizador.component", 3));
  m.componentes.push_back(apoio::dados(m.produto));
  m.componentes.push_back(numerado("programas", "Editor.app", 5));
  m.componentes.push_back(numerado("clap", "Editor.clap", 6));
  m.componentes.push_back(numerado("vst3", "Editor.vst3", 7));
  return m;
}

// Adds plain files to a component until it holds `total` entries.
void encher(ComponenteDeTeste& c, std::size_t total) {
  // Filling starts at the current size, so the new names f<i>.txt never repeat an index, and a
  // component that already has total entries or more is left as it is.
  for (std::size_t i = c.arquivos.size(); i < total; ++i) {
    c.arquivos.push_back(apoio::arquivo("Contents/Resources/f" + std::to_string(i) + ".txt", "x"));
  }
}

// Reading the factory's own text must give back exactly the record para_registro builds, with
// every component kept in its written order.
TEST(LerManifesto, AcceptsTheFactorysManifestAsWritten) {
  const ManifestoDeTeste m = oito_componentes();
  const auto r = ler(apoio::texto(m));
  ASSERT_TRUE(r.ok()) << r.erro().mensagem;
  EXPECT_EQ(*r, apoio::para_registro(m));
  EXPECT_EQ(r->componentes.at(4).destino, pacote::Destino::Dados);
  EXPECT_EQ(r->componentes.at(3).destino, pacote::Destino::Au);
}

// Every case must read to the same Manifesto as the factory's text, which shows the reader treats
// these forms as equal.
TEST(LerManifesto, AcceptsEveryFormTheReaderAllows) {
  const std::string valido = apoio::texto(apoio::manifesto_valido());
  const pacote::Manifesto esperado = apoio::para_registro(apoio::manifesto_valido());
  struct Caso {
    const char* porque;
    std::function<std::string()> texto;
  };
  // Each call rebuilds the JSON from a fresh factory manifest, so the editing lambda never sees an
  // earlier case's changes.
  const auto editado = [](std::function<void(Json&)> mudar) {
    return [mudar] {
      Json j = apoio::para_json(apoio::manifesto_valido());
      mudar(j);
      return j.dump();
    };
  };
  const Caso casos[] = {
      {"legado absent", [&] { return valido; }},
      {"legado an empty object", editado([](Json& j) { j["legado"] = Json::object(); })},
      {"legado with an empty desinstalar", editado([](Json& j) {
         j["legado"] = {{"desinstalar", ""}};
       })},
      {"legado as an empty array", editado([](Json& j) { j["legado"] = Json::array(); })},
      {"members in another order, and unknown members of any value", editado([](Json& j) {
         // ordered_json keeps insertion order, so the copy writes the members in reverse, after an
         // unknown member. More unknown members are then nested inside a part and a file.
         Json outro;
         outro["extra"] = {{"a", {1, 2, {{"b", nullptr}}}}};
         for (auto it = j.rbegin(); it != j.rend(); ++it) outro[it.key()] = it.value();
         outro["componentes"][0]["parte"]["mais"] = "x";
         outro["componentes"][0]["arquivos"][0]["outro"] = {1.5, -3};
         j = outro;
       })},
      {"destino in the tagged form", editado([](Json& j) {
         j["componentes"][0]["destino"] = {{"programas", nullptr}};
       })},
      {"modo and link null on the files that have no link", editado([](Json& j) {
         // A null link on every file of the first component reads the same as leaving link out.
         for (auto& a : j["componentes"][0]["arquivos"]) a["link"] = nullptr;
       })},
      {"white space after the manifest", [&] { return valido + " \n\r\t \n"; }},
      {"the whole manifest in array form", editado([](Json& j) {
         // In array form, fields are matched by position. The top-level values come in the
         // object's order, then an empty object standing for legado, then the components. Each
         // component is written as id, nome, destino, pasta, an empty atalho, the part as arquivo,
         // tamanho, sha256, and each file as caminho, tamanho, sha256, modo with no link.
         Json lista = Json::array();
         for (auto& [chave, valor] : j.items()) {
           if (chave != "componentes") lista.push_back(valor);
         }
         lista.push_back(Json::object());  // legado
         Json componentes = Json::array();
         for (auto& c : j["componentes"]) {
           Json arquivos = Json::array();
           for (auto& a : c["arquivos"]) {
             arquivos.push_back({a["caminho"], a["tamanho"], a["sha256"], a["modo"]});
           }
           componentes.push_back(
               {c["id"],
                c["nome"],
                c["destino"],
                c["pasta"],
                "",
                {c["parte"]["arquivo"], c["parte"]["tamanho"], c["parte"]["sha256"]},
                arquivos});
         }
         lista.push_back(componentes);
         j = lista;
       })},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.porque);
    const auto r = ler(c.texto());
    ASSERT_TRUE(r.ok()) << r.erro().mensagem;
    EXPECT_EQ(*r, esperado);
  }
}

TEST(LerManifesto, AbsentAbrirIsEmptyAndSkipsItsCheck) {
  ManifestoDeTeste m = apoio::manifesto_valido();
  m.abrir = "";
  const auto r = ler(apoio::texto(m));
  ASSERT_TRUE(r.ok()) << r.erro().mensagem;
  EXPECT_EQ(r->abrir, "");
}

// Step 1: anything the reader refuses is "manifesto inválido: " and its text.
TEST(LerManifesto, ReaderFailuresAreInvalidManifests) {
  struct Caso {
    const char* porque;
    std::function<void(Json&)> mudar;
    std::string texto_do_leitor;  // start of the reader's text
  };
  // apagar turns a member name into an edit that removes that member from the top-level object.
  const auto apagar = [](const char* membro) { return [membro](Json& j) { j.erase(membro); }; };
  const Caso casos[] = {
      {"no formato", apagar("formato"), "missing field `formato`"},
      {"no produto", apagar("produto"), "missing field `produto`"},
      {"no versao", apagar("versao"), "missing field `versao`"},
      {"no plataforma", apagar("plataforma"), "missing field `plataforma`"},
      {"no nome", apagar("nome"), "missing field `nome`"},
      {"no componentes", apagar("componentes"), "missing field `componentes`"},
      {"the first missing in declared order is named",
       [](Json& j) {
         // Three fields are removed, but the reader names versao, the first in its declared field
         // order rather than in the order they were removed.
         j.erase("componentes");
         j.erase("nome");
         j.erase("versao");
       },
       "missing field `versao`"},
      {"component without destino", [](Json& j) { j["componentes"][0].erase("destino"); },
       "missing field `destino`"},
      {"component without id nor parte",
       [](Json& j) {
         j["componentes"][0].erase("parte");
         j["componentes"][0].erase("id");
       },
       "missing field `id`"},
      {"part without sha256", [](Json& j) { j["componentes"][0]["parte"].erase("sha256"); },
       "missing field `sha256`"},
      {"file without tamanho", [](Json& j) { j["componentes"][0]["arquivos"][1].erase("tamanho"); },
       "missing field `tamanho`"},
      {"null legado", [](Json& j) { j["legado"] = nullptr; },
       "invalid type: null, expected struct Legado"},
      {"null abrir", [](Json& j) { j["abrir"] = nullptr; },
       "invalid type: null, expected a string"},
      {"null desinstalar",
       [](Json& j) {
         j["legado"] = {{"desinstalar", nullptr}};
       },
       "invalid type: null, expected a string"},
      {"null pasta", [](Json& j) { j["componentes"][0]["pasta"] = nullptr; },
       "invalid type: null, expected a string"},
      {"null atalho", [](Json& j) { j["componentes"][0]["atalho"] = nullptr; },
       "invalid type: null, expected a string"},
      {"null componentes", [](Json& j) { j["componentes"] = nullptr; },
       "invalid type: null, expected a sequence"},
      {"destino of no variant", [](Json& j) { j["componentes"][0]["destino"] = "Programas"; },
       "unknown variant `Programas`, expected one of `programas`, `clap`, `vst3`, `au`, `dados`"},
      {"tagged destino of no variant",
       [](Json& j) {
         j["componentes"][0]["destino"] = {{"aplicativos", nullptr}};
       },
       "unknown variant `aplicativos`, expected one of `programas`, `clap`, `vst3`, `au`, `dados`"},
      {"part size negative", [](Json& j) { j["componentes"][0]["parte"]["tamanho"] = -1; },
       "invalid value: integer `-1`, expected u64"},
      {"part size a fraction", [](Json& j) { j["componentes"][0]["parte"]["tamanho"] = 1.5; },
       "invalid type: floating point `1.5`, expected u64"},
      {"part size as text", [](Json& j) { j["componentes"][0]["parte"]["tamanho"] = "1"; },
       "invalid type: string \"1\", expected u64"},
      {"modo wider than 32 bits",
       [](Json& j) { j["componentes"][0]["arquivos"][0]["modo"] = 4294967296ULL; },
       "invalid value: integer `4294967296`, expected u32"},
      {"modo negative", [](Json& j) { j["componentes"][0]["arquivos"][0]["modo"] = -420; },
       "invalid value: integer `-420`, expected u32"},
      {"link not a string", [](Json& j) { j["componentes"][0]["arquivos"][0]["link"] = 1; },
       "invalid type: integer `1`, expected a string"},
      {"a string for the manifest", [](Json& j) { j = "manifesto"; },
       "invalid type: string \"manifesto\", expected struct Manifesto"},
      {"a component that is a number", [](Json& j) { j["componentes"][0] = 3; },
       "invalid type: integer `3`, expected struct Componente"},
      {"too deep",
       [](Json& j) {
         // The loop wraps the empty array 127 times, giving 128 nested arrays. Placed inside the
         // manifest object, that is 129 levels. Depth is refused even inside a member the reader
         // would otherwise ignore.
         Json fundo = Json::array();
         for (int i = 0; i < 127; ++i) fundo = Json::array({fundo});
         j["fundo"] = fundo;
       },
       "recursion limit exceeded"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.porque);
    Json j = apoio::para_json(apoio::manifesto_valido());
    c.mudar(j);
    const auto r = ler(j.dump());
    ASSERT_FALSE(r.ok());
    // Every reader failure here must be kind 0, inaceitavel, and its message must start with the
    // prefix, continue with the reader's text and end with the position.
    EXPECT_EQ(int(r.erro().tipo), 0);
    EXPECT_TRUE(r.erro().mensagem.starts_with("manifesto inválido: " + c.texto_do_leitor))
        << r.erro().mensagem;
    EXPECT_TRUE(com_posicao(r.erro().mensagem)) << r.erro().mensagem;
  }
}

TEST(LerManifesto, ReaderFailuresWithTheirPlace) {
  const std::string valido = apoio::texto(apoio::manifesto_valido());
  struct Caso {
    std::string texto;
    std::string mensagem;
  };
  Json sem_componentes = apoio::para_json(apoio::manifesto_valido());
  sem_componentes.erase("componentes");
  const std::string sem = sem_componentes.dump();
  const std::string cinco = R"(["tornavex-pacote/3","sintetizador","1.0.0","macos-arm64","S"])";
  const Caso casos[] = {
      {sem, "manifesto inválido: missing field `componentes` at line 1 column " +
                std::to_string(sem.size())},
      {cinco,
       "manifesto inválido: invalid length 7, expected struct Manifesto with 8 elements at line 1 "
       "column " +
           std::to_string(cinco.size())},
      {"[]",
       "manifesto inválido: invalid length 0, expected struct Manifesto with 8 elements at "
       "line 1 column 2"},
      {R"({"produto":"x",)" + valido.substr(1),
       "manifesto inválido: duplicate field `produto` at line 1 column 54"},
      {valido + valido, "manifesto inválido: trailing characters at line 1 column " +
                            std::to_string(valido.size() + 1)},
      {valido + "\n x", "manifesto inválido: trailing characters at line 2 column 2"},
      {valido + "\v", "manifesto inválido: trailing characters at line 1 column " +
                          std::to_string(valido.size() + 1)},
      {valido + std::string(1, '\0') + "{}",
       "manifesto inválido: trailing characters at line 1 column " +
           std::to_string(valido.size() + 1)},
  };
  for (const auto& c : casos) {
    const auto r = ler(c.texto);
    ASSERT_FALSE(r.ok()) << c.texto;
    EXPECT_EQ(r.erro(), (pacote::ErroDoPacote{pacote::TipoDeErro::inaceitavel, c.mensagem}));
  }
}

TEST(LerManifesto, SyntaxFaultsAreInvalidManifests) {
  const std::string valido = apoio::texto(apoio::manifesto_valido());
  // The cases are an empty text, a text cut short by one character, a trailing comma inside an
  // object, and a valid manifest preceded by three extra bytes. Each must be a kind 0 syntax error
  // that carries its position.
  const std::string casos[] = {"", valido.substr(0, valido.size() - 1), "{\"formato\":\"x\",}",
                               "\xEF\xBB\xBF" + valido};
  for (const auto& texto : casos) {
    const auto r = ler(texto);
    ASSERT_FALSE(r.ok()) << texto;
    EXPECT_EQ(int(r.erro().tipo), 0);
    EXPECT_TRUE(r.erro().mensagem.starts_with("manifesto inválido: syntax error"))
        << r.erro().mensagem;
    EXPECT_TRUE(com_posicao(r.erro().mensagem)) << r.erro().mensagem;
  }
}

struct CasoDeRegra {
  const char* porque;
  std::function<void(ManifestoDeTeste&)> mudar;
  int tipo;  // kAceito when the manifest passes
  std::string mensagem;
};

// Unlike the Mac tests, every case here goes through apoio::texto and the reader, so both the
// common rules and the Mac rules apply in order.
void conferir(const std::vector<CasoDeRegra>& casos, std::string_view produto = "sintetizador",
              std::string_view versao = "1.0.0", std::string_view plataforma = "macos-arm64") {
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.porque);
    ManifestoDeTeste m = apoio::manifesto_valido();
    caso.mudar(m);
    const auto r = ler(apoio::texto(m), produto, versao, plataforma);
    if (caso.tipo == kAceito) {
      EXPECT_TRUE(r.ok()) << r.erro().mensagem;
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(int(r.erro().tipo), caso.tipo) << r.erro().mensagem;
    EXPECT_EQ(r.erro().mensagem, caso.mensagem);
  }
}

// The platform takes part in recognising the format. A Mac tag on windows-x64, or a platform with
// a trailing space, gives an unknown format. A Windows tag on windows-x64 is recognised and then
// refused because it differs from the caller's expected platform. Every comparison is byte for
// byte.
TEST(LerManifesto, FormatAndIdentity) {
  const std::string formato = "formato de manifesto desconhecido";
  const std::string identidade = "o manifesto é de outro produto, versão ou plataforma";
  conferir({
      {"Mac format on the Windows platform", [](auto& m) { m.plataforma = "windows-x64"; }, 0,
       formato},
      {"Windows format, recognised, then refused as another platform",
       [](auto& m) {
         m.formato = "tornavex-pacote/2";
         m.plataforma = "windows-x64";
       },
       0, identidade},
      {"Windows format tag on the Mac platform", [](auto& m) { m.formato = "tornavex-pacote/2"; },
       0, formato},
      {"unknown format version", [](auto& m) { m.formato = "tornavex-pacote/4"; }, 0, formato},
      {"format tag compared as bytes", [](auto& m) { m.formato = "Tornavex-pacote/3"; }, 0,
       formato},
      {"platform compared as bytes", [](auto& m) { m.plataforma = "macos-arm64 "; }, 0, formato},
      {"another product", [](auto& m) { m.produto = "outro"; }, 0, identidade},
      {"another version", [](auto& m) { m.versao = "1.0.1"; }, 0, identidade},
      {"version compared as bytes, never parsed", [](auto& m) { m.versao = "1.0"; }, 0, identidade},
      {"product in another case", [](auto& m) { m.produto = "Sintetizador"; }, 0, identidade},
  });
  // The expected platform is the caller's: a Mac manifest is not what a Windows
  // caller asked for.
  conferir({{"Mac manifest, Windows expected", [](auto&) {}, 0, identidade}}, "sintetizador",
           "1.0.0", "windows-x64");
}

// Between one and eight components are accepted, and both zero and nine are refused.
TEST(LerManifesto, ComponentCount) {
  const std::string invalidos = "componentes inválidos";
  conferir({
      {"no component", [](auto& m) { m.componentes.clear(); }, 0, invalidos},
      {"eight components", [](auto& m) { m = oito_componentes(); }, kAceito, ""},
      {"nine components",
       [](auto& m) {
         m = oito_componentes();
         m.componentes.push_back(numerado("au", "Editor.component", 8));
       },
       0, invalidos},
  });
}

TEST(LerManifesto, Parts) {
  // The returned edit captures copies of its arguments and sets all three part fields on the
  // application component.
  const auto parte = [](std::string arquivo, std::uint64_t tamanho, std::string sha256) {
    return [=](ManifestoDeTeste& m) {
      app(m).arquivo_da_parte = arquivo;
      app(m).tamanho_da_parte = tamanho;
      app(m).sha256_da_parte = sha256;
    };
  };
  const std::string hex(64, 'a');
  // The unsafe-path message is taken from caminho_seguro itself, so this test does not fix that
  // text.
  const std::string inseguro = pacote::caminho_seguro("../app.zip").erro().mensagem;
  // A part must be 1 to 4294967296 bytes long and have a name longer than .zip that ends in
  // lower-case .zip. Its digest must be 64 lower-case hexadecimal digits. A repeated name is
  // reported before the repeat's own size fault, and a case-only difference passes here only to
  // fail the kind 1 Mac alias rule.
  conferir({
      {"a part of exactly 4 GiB", parte("app.zip", 4294967296, hex), kAceito, ""},
      {"a part of 1 byte, digest of every hexadecimal digit",
       parte("app.zip", 1, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
       kAceito, ""},
      {"a part one byte over 4 GiB", parte("app.zip", 4294967297, hex), 0,
       "parte inválida: app.zip"},
      {"an empty part", parte("app.zip", 0, hex), 0, "parte inválida: app.zip"},
      {"upper-case extension", parte("app.ZIP", 1, hex), 0, "parte inválida: app.ZIP"},
      {"no .zip at the end", parte("app.zip.tar", 1, hex), 0, "parte inválida: app.zip.tar"},
      {"shorter than .zip", parte("zip", 1, hex), 0, "parte inválida: zip"},
      {"upper-case digest", parte("app.zip", 1, std::string(64, 'A')), 0,
       "parte inválida: app.zip"},
      {"digest of 63 digits", parte("app.zip", 1, std::string(63, 'a')), 0,
       "parte inválida: app.zip"},
      {"digest of 65 digits", parte("app.zip", 1, std::string(65, 'a')), 0,
       "parte inválida: app.zip"},
      {"digest with a non-hexadecimal letter", parte("app.zip", 1, std::string(63, 'a') + "g"), 0,
       "parte inválida: app.zip"},
      {"a part name that is not a safe path", parte("../app.zip", 1, hex), 0, inseguro},
      {"a part name with a folder", parte("pasta/app.zip", 1, hex), 0,
       "a parte deve ser um nome de arquivo"},
      {"the same part twice",
       [](auto& m) {
         m.componentes.push_back(numerado("clap", "Sintetizador.clap", 1));
         m.componentes[1].arquivo_da_parte = app(m).arquivo_da_parte;
       },
       0, "parte repetida: " + apoio::manifesto_valido().componentes[0].arquivo_da_parte},
      {"a repeated part is named before its other faults",
       [](auto& m) {
         m.componentes.push_back(numerado("clap", "Sintetizador.clap", 1));
         m.componentes[1].arquivo_da_parte = app(m).arquivo_da_parte;
         m.componentes[1].tamanho_da_parte = 0;
       },
       0, "parte repetida: " + apoio::manifesto_valido().componentes[0].arquivo_da_parte},
      {"part names that differ in case pass here and fail the Mac rules",
       [](auto& m) {
         app(m).arquivo_da_parte = "app.zip";
         m.componentes.push_back(numerado("clap", "Sintetizador.clap", 1));
         m.componentes[1].arquivo_da_parte = "App.zip";
       },
       1, "aliases de partes no pacote Mac"},
  });
}

// The 500-file limit covers the whole package, not one component. Paths repeated within a
// component are compared without regard to case and reported with the later spelling. The same
// paths in two different components are allowed.
TEST(LerManifesto, Files) {
  const std::string inseguro = pacote::caminho_seguro("Contents/../x").erro().mensagem;
  conferir({
      {"a component without files", [](auto& m) { app(m).arquivos.clear(); }, 0,
       "o componente " + apoio::manifesto_valido().componentes[0].id + " não tem arquivos"},
      {"500 files in one component", [](auto& m) { encher(app(m), 500); }, kAceito, ""},
      {"501 files in one component", [](auto& m) { encher(app(m), 501); }, 0,
       "pacote com arquivos demais"},
      {"500 files over two components",
       [](auto& m) {
         encher(app(m), 498);
         m.componentes.push_back(numerado("clap", "Sintetizador.clap", 1));
       },
       kAceito, ""},
      {"the component that brings the total to 501",
       [](auto& m) {
         // The count fails as this component is taken in, before its paths are checked, so its
         // unsafe entry is never the error reported.
         encher(app(m), 499);
         m.componentes.push_back(numerado("clap", "Sintetizador.clap", 1));
         m.componentes[1].arquivos.push_back(apoio::arquivo("Contents/../x", ""));
       },
       0, "pacote com arquivos demais"},
      {"a file path that is not safe",
       [](auto& m) { app(m).arquivos.push_back(apoio::arquivo("Contents/../x", "")); }, 0,
       inseguro},
      {"a file digest in upper case",
       [](auto& m) { app(m).arquivos[0].sha256 = std::string(64, 'F'); }, 0,
       "SHA-256 inválido em Contents/Info.plist"},
      {"a file digest too short", [](auto& m) { app(m).arquivos[1].sha256 = std::string(10, 'f'); },
       0, "SHA-256 inválido em " + apoio::manifesto_valido().componentes[0].arquivos[1].caminho},
      {"two paths that differ only in case, named as written",
       [](auto& m) { app(m).arquivos.push_back(apoio::arquivo("contents/INFO.plist", "")); }, 0,
       "arquivo repetido no componente: contents/INFO.plist"},
      {"a path written twice", [](auto& m) { app(m).arquivos.push_back(app(m).arquivos[0]); }, 0,
       "arquivo repetido no componente: Contents/Info.plist"},
      {"the same paths in two components",
       [](auto& m) { m.componentes.push_back(numerado("clap", "Sintetizador.clap", 1)); }, kAceito,
       ""},
  });
}

// Each kind 0 common rule, abrir's path safety included, runs before the kind 1 Mac rules. So a
// component with no files is reported even when the manifest also carries a Windows uninstaller.
TEST(LerManifesto, OpenAndMacRules) {
  conferir({
      {"abrir that is not a safe path", [](auto& m) { m.abrir = "../Sintetizador.app"; }, 0,
       pacote::caminho_seguro("../Sintetizador.app").erro().mensagem},
      {"a safe abrir that names no bundle goes on to the Mac rules",
       [](auto& m) { m.abrir = "Outro.app"; }, 1, "Abrir deve indicar o bundle .app do pacote"},
      {"a Windows uninstaller in a Mac package", [](auto& m) { m.desinstalar = "un.exe"; }, 1,
       "pacote Mac não pode ter desinstalador Windows"},
      {"a file without modo: null counts as absent",
       [](auto& m) { app(m).arquivos[0].modo.reset(); }, 1, "permissões Mac inválidas"},
      {"common rules come before the Mac rules",
       [](auto& m) {
         m.desinstalar = "un.exe";
         app(m).arquivos.clear();
       },
       0, "o componente " + apoio::manifesto_valido().componentes[0].id + " não tem arquivos"},
  });
}

TEST(LerManifesto, NullModoIsAbsent) {
  Json j = apoio::para_json(apoio::manifesto_valido());
  // An explicit null modo in the JSON reads as absent, so reading gets past the reader and fails
  // on the Mac permission rule.
  j["componentes"][0]["arquivos"][0]["modo"] = nullptr;
  const auto r = ler(j.dump());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro(),
            (pacote::ErroDoPacote{pacote::TipoDeErro::recusa, "permissões Mac inválidas"}));
}

TEST(MinusculasAscii, ChangesOnlyTheLettersAToZ) {
  // Only A to Z change. The characters just before and after both letter ranges stay as they are,
  // and so do multi-byte UTF-8 letters.
  EXPECT_EQ(pacote::minusculas_ascii("ABCXYZ abc"), "abcxyz abc");
  EXPECT_EQ(pacote::minusculas_ascii("@[`{"), "@[`{") << "neighbours of the letters";
  EXPECT_EQ(pacote::minusculas_ascii("ÀÉÎ ß İ"), "ÀÉÎ ß İ") << "bytes above 0x7f untouched";
  // An explicit length lets the view carry an embedded NUL, which the result must keep in place.
  EXPECT_EQ(pacote::minusculas_ascii(std::string_view("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(pacote::minusculas_ascii(""), "");
}

}  // namespace
