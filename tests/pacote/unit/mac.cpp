/*
 * Tests the Mac package rules in pacote::validar_pacote_mac, along with the link resolution in
 * resolver_alvo_do_link and validar_links, using tables of cases. Each Caso gets a fresh
 * apoio::manifesto_valido, applies its one mutation, converts it with apoio::para_registro and
 * validates the record directly, with no text reader in between. conferir_casos then expects
 * either acceptance or an exact error kind and message. In the factory's manifest, component 0 is
 * the application bundle that app() returns. Its first file is Contents/Info.plist and its second
 * is the executable, which is why some cases edit arquivos[0] or arquivos[1] by index.
 */
#include "pacote/mac.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apoio/fabrica.hpp"

namespace {

using apoio::ComponenteDeTeste;
using apoio::ManifestoDeTeste;

// The sentinel is -1 so it cannot clash with the error kinds, which the tables compare as 0 or 1
// after casting the enum to int.
constexpr int kAceito = -1;

struct Caso {
  const char* porque;
  std::function<void(ManifestoDeTeste&)> mudar;
  int tipo;  // kAceito when the manifest passes
  std::string mensagem;
};

// at(0) throws instead of reading past the end if a mutation has left no components.
ComponenteDeTeste& app(ManifestoDeTeste& m) { return m.componentes.at(0); }

// A second application bundle whose id and part name cannot collide with the first.
ComponenteDeTeste outro_app(std::string pasta) {
  // The second bundle keeps the programas destination, so cases built with it test the rules that
  // apply between two applications.
  ComponenteDeTeste c = apoio::bundle("programas", std::move(pasta));
  c.id = "outro";
  c.arquivo_da_parte = "outro.zip";
  return c;
}

// Each added entry lands in the application bundle, under its Contents tree unless the path says
// otherwise.
void adicionar(ManifestoDeTeste& m, apoio::ArquivoDeTeste a) {
  app(m).arquivos.push_back(std::move(a));
}

// Each row starts from a fresh manifest, so no mutation carries over into the next row, and
// SCOPED_TRACE labels any failure with the row's porque.
void conferir_casos(const std::vector<Caso>& casos) {
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.porque);
    ManifestoDeTeste m = apoio::manifesto_valido();
    caso.mudar(m);
    const auto r = pacote::validar_pacote_mac(apoio::para_registro(m));
    if (caso.tipo == kAceito) {
      // gtest evaluates the streamed message only when the check fails, so erro() is called only
      // on a result that is not ok.
      EXPECT_TRUE(r.ok()) << r.erro().mensagem;
      continue;
    }
    // An ASSERT inside this helper returns from conferir_casos, which skips the table's remaining
    // rows.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(int(r.erro().tipo), caso.tipo);
    EXPECT_EQ(r.erro().mensagem, caso.mensagem);
  }
}

// Product ids pass at 100 bytes and fail at 101, and upper case is refused. Any uninstaller at all
// is refused. An empty folder fails the path-safety check with kind 0, and its message ends with
// the empty path. Part names that differ only in case count as aliases.
TEST(ValidarPacoteMac, IdentidadeEComponentes) {
  const std::string identidade = "identidade do pacote Mac inválida";
  const std::string componente = "componente Mac inválido";
  conferir_casos({
      {"the factory's manifest", [](auto&) {}, kAceito, ""},
      {"product id of 100 bytes", [](auto& m) { m.produto = std::string(100, 'p'); }, kAceito, ""},
      {"product id of 101 bytes", [](auto& m) { m.produto = std::string(101, 'p'); }, 1,
       identidade},
      {"product id in upper case", [](auto& m) { m.produto = "Sintetizador"; }, 1, identidade},
      {"Windows format tag", [](auto& m) { m.formato = "tornavex-pacote/2"; }, 1, identidade},
      {"other platform", [](auto& m) { m.plataforma = "windows-x64"; }, 1, identidade},
      {"legacy uninstaller", [](auto& m) { m.desinstalar = "desinstalar.exe"; }, 1,
       "pacote Mac não pode ter desinstalador Windows"},
      {"empty folder", [](auto& m) { app(m).pasta = ""; }, 0, "caminho inseguro: "},
      {"non-ASCII folder", [](auto& m) { app(m).pasta = "Sintetiza\xc3\xa7\xc3\xa3o.app"; }, 1,
       "o pacote Mac exige caminhos ASCII"},
      {"non-ASCII part name", [](auto& m) { app(m).arquivo_da_parte = "caf\xc3\xa9.zip"; }, 1,
       "o pacote Mac exige caminhos ASCII"},
      {"unsafe part name", [](auto& m) { app(m).arquivo_da_parte = "a/../b.zip"; }, 0,
       "caminho inseguro: a/../b.zip"},
      {"part names differing in case",
       [](auto& m) {
         // Both parts fold to the same lower-case name, so they collide even though neither is a
         // copy of the other byte for byte.
         m.componentes.push_back(outro_app("Outro.app"));
         m.componentes[0].arquivo_da_parte = "Parte.zip";
         m.componentes[1].arquivo_da_parte = "parte.ZIP";
       },
       1, "aliases de partes no pacote Mac"},
      {"folder with a slash", [](auto& m) { app(m).pasta = "Apps/Sintetizador.app"; }, 1,
       componente},
      {"shortcut", [](auto& m) { app(m).atalho = "Sintetizador"; }, 1, componente},
      {"component id in upper case", [](auto& m) { app(m).id = "App"; }, 1, componente},
      {"empty component id", [](auto& m) { app(m).id = ""; }, 1, componente},
      {"repeated component id",
       [](auto& m) {
         // Copying the first id onto the second component makes the id the only field that
         // repeats.
         m.componentes.push_back(outro_app("Outro.app"));
         m.componentes[1].id = m.componentes[0].id;
       },
       1, componente},
  });
}

// Each destination requires an exact folder suffix: .app, .clap, .vst3 and .component for Audio
// Units. The data component must be named after the product, and only one is allowed. Folders are
// compared case-insensitively within a destination.
TEST(ValidarPacoteMac, Destinos) {
  const std::string destino = "destino Mac inválido ou repetido";
  conferir_casos({
      {"upper-case .APP", [](auto& m) { app(m).pasta = "Sintetizador.APP"; }, 1, destino},
      {"folder that is only the suffix",
       [](auto& m) {
         // abrir follows the folder so the rule that abrir names the .app bundle still holds,
         // leaving the suffix rule as the only thing under test.
         app(m).pasta = ".app";
         m.abrir = ".app";
       },
       kAceito, ""},
      {"application without .app", [](auto& m) { app(m).pasta = "Sintetizador"; }, 1, destino},
      {"CLAP and VST3 of one name",
       [](auto& m) {
         m.componentes.push_back(apoio::bundle("clap", "X.clap"));
         m.componentes.push_back(apoio::bundle("vst3", "X.vst3"));
         // Index 1 is the CLAP and index 2 the VST3, so renaming the VST3's id leaves the shared
         // base name X as the only overlap, which is allowed across destinations.
         m.componentes[2].id = "x-vst3";
       },
       kAceito, ""},
      {"Audio Unit", [](auto& m) { m.componentes.push_back(apoio::bundle("au", "X.component")); },
       kAceito, ""},
      {"Audio Unit in .au", [](auto& m) { m.componentes.push_back(apoio::bundle("au", "X.au")); },
       1, destino},
      {"CLAP in .vst3", [](auto& m) { m.componentes.push_back(apoio::bundle("clap", "X.vst3")); },
       1, destino},
      {"data in the product's folder",
       [](auto& m) { m.componentes.push_back(apoio::dados(m.produto)); }, kAceito, ""},
      {"data in another folder", [](auto& m) { m.componentes.push_back(apoio::dados("outro")); }, 1,
       destino},
      {"second data component",
       [](auto& m) {
         m.componentes.push_back(apoio::dados(m.produto));
         m.componentes.push_back(apoio::dados(m.produto));
         // A distinct id and part name for the second data component leave the one-data-component
         // rule as the only thing that can fail.
         m.componentes[2].id = "dados-2";
         m.componentes[2].arquivo_da_parte = "dados-2.zip";
       },
       1, destino},
      {"second application folder differing in case",
       [](auto& m) { m.componentes.push_back(outro_app("sintetizador.app")); }, 1, destino},
  });
}

// Entry sizes pass at 4294967296 bytes, exactly 4 GiB, and fail one byte higher. A link's mode,
// size and digest must all match what the factory writes for its target. A file must have a mode,
// and 0600 and 0777 are both refused.
TEST(ValidarPacoteMac, EntradasEPermissoes) {
  const std::string metadados = "metadados do link não conferem";
  const std::string permissoes = "permissões Mac inválidas";
  conferir_casos({
      {"unsafe entry", [](auto& m) { adicionar(m, apoio::arquivo("Contents/../x", "")); }, 0,
       "caminho inseguro: Contents/../x"},
      {"non-ASCII entry",
       [](auto& m) { adicionar(m, apoio::arquivo("Contents/Resources/\xc3\xa9", "")); }, 1,
       "o pacote Mac exige caminhos ASCII"},
      {"entry of exactly 4 GiB",
       [](auto& m) {
         auto a = apoio::arquivo("Contents/Resources/grande", "");
         a.tamanho = 4294967296;
         adicionar(m, a);
       },
       kAceito, ""},
      {"entry over 4 GiB",
       [](auto& m) {
         auto a = apoio::arquivo("Contents/Resources/grande", "");
         a.tamanho = 4294967297;
         adicionar(m, a);
       },
       1, "arquivo maior que 4 GiB no pacote Mac: Contents/Resources/grande"},
      {"link of mode 0755",
       [](auto& m) {
         auto l = apoio::link_simbolico("Contents/l", "MacOS");
         l.modo = 0755;
         adicionar(m, l);
       },
       1, metadados},
      {"link without mode",
       [](auto& m) {
         auto l = apoio::link_simbolico("Contents/l", "MacOS");
         l.modo.reset();
         adicionar(m, l);
       },
       1, metadados},
      {"link size not its target's length",
       [](auto& m) {
         auto l = apoio::link_simbolico("Contents/l", "MacOS");
         // The target MacOS is 5 bytes long, so a size of 6 no longer matches its length.
         l.tamanho = 6;
         adicionar(m, l);
       },
       1, metadados},
      {"link digest not its target's",
       [](auto& m) {
         auto l = apoio::link_simbolico("Contents/l", "MacOS");
         l.sha256 = std::string(64, 'a');
         adicionar(m, l);
       },
       1, metadados},
      {"file without mode",
       [](auto& m) {
         auto a = apoio::arquivo("Contents/Resources/x", "x");
         a.modo.reset();
         adicionar(m, a);
       },
       1, permissoes},
      {"file of mode 0600",
       [](auto& m) { adicionar(m, apoio::arquivo("Contents/Resources/x", "x", 0600)); }, 1,
       permissoes},
      {"file of mode 0777",
       [](auto& m) { adicionar(m, apoio::arquivo("Contents/Resources/x", "x", 0777)); }, 1,
       permissoes},
      {"folders that alias",
       [](auto& m) { adicionar(m, apoio::executavel("Contents/macos/tool", "x")); }, 1,
       "aliases de caminho no pacote Mac"},
      {"file used as a folder",
       [](auto& m) {
         // Contents/Resources becomes a file while another entry sits inside it, so the path is
         // used both as a file and as a folder.
         adicionar(m, apoio::arquivo("Contents/Resources", "x"));
         adicionar(m, apoio::arquivo("Contents/Resources/x", "x"));
       },
       1, "arquivo ou link usado como pasta no pacote"},
      {"link used as a folder",
       [](auto& m) {
         adicionar(m, apoio::link_simbolico("Contents/Recursos", "MacOS"));
         adicionar(m, apoio::arquivo("Contents/Recursos/x", "x"));
       },
       1, "arquivo ou link usado como pasta no pacote"},
  });
}

// A link target is resolved from the folder that holds the link. So . from Contents/Aqui names
// Contents, and ../Contents/Info.plist climbs to the component root and comes back in. A link at
// the top level has nowhere to go up to, and its . would name the root itself.
TEST(ValidarPacoteMac, Links) {
  conferir_casos({
      {"framework layout",
       [](auto& m) {
         // Versions/Current points to A, and Lib points through Versions/Current, so this chain
         // resolves by way of a linked folder.
         adicionar(m, apoio::executavel("Contents/Frameworks/F/Versions/A/Lib", "x"));
         adicionar(m, apoio::link_simbolico("Contents/Frameworks/F/Versions/Current", "A"));
         adicionar(m, apoio::link_simbolico("Contents/Frameworks/F/Lib", "Versions/Current/Lib"));
       },
       kAceito, ""},
      {"link to a folder that holds entries",
       [](auto& m) { adicionar(m, apoio::link_simbolico("Contents/Programa", "MacOS")); }, kAceito,
       ""},
      {"'.' one folder down names that folder",
       [](auto& m) { adicionar(m, apoio::link_simbolico("Contents/Aqui", ".")); }, kAceito, ""},
      {"'..' to the top and back in",
       [](auto& m) {
         adicionar(m, apoio::link_simbolico("Contents/Plist", "../Contents/Info.plist"));
       },
       kAceito, ""},
      {"'..' out of the component",
       [](auto& m) { adicionar(m, apoio::link_simbolico("fora", "../x")); }, 1,
       "link sai do componente"},
      {"'.' at the top level", [](auto& m) { adicionar(m, apoio::link_simbolico("raiz", ".")); }, 1,
       "link aponta para a raiz do componente"},
      {"absolute target",
       [](auto& m) { adicionar(m, apoio::link_simbolico("Contents/l", "/etc/passwd")); }, 1,
       "alvo de link inválido"},
      {"unsafe target segment",
       [](auto& m) { adicionar(m, apoio::link_simbolico("Contents/l", "MacOS/nul.txt")); }, 0,
       "caminho inseguro: nul.txt"},
      {"missing target",
       [](auto& m) { adicionar(m, apoio::link_simbolico("Contents/l", "MacOS/nada")); }, 1,
       "link aponta para uma entrada ausente"},
      {"link to itself", [](auto& m) { adicionar(m, apoio::link_simbolico("Contents/l", "l")); }, 1,
       "ciclo de links no componente"},
      {"two links pointing at each other",
       [](auto& m) {
         adicionar(m, apoio::link_simbolico("Contents/a", "b"));
         adicionar(m, apoio::link_simbolico("Contents/b", "a"));
       },
       1, "ciclo de links no componente"},
      {"a chain that grows through its own folder",
       [](auto& m) { adicionar(m, apoio::link_simbolico("Contents/l", "l/x")); }, 1,
       "cadeia de links inválida"},
      {"a link reached through a linked folder",
       [](auto& m) {
         // Atual/sintetizador is resolved by first following Atual to MacOS, so an entry reached
         // through a linked folder counts as present.
         adicionar(m, apoio::link_simbolico("Contents/Atual", "MacOS"));
         adicionar(m, apoio::link_simbolico("Contents/Exe", "Atual/sintetizador"));
       },
       kAceito, ""},
      {"a missing entry reached through a linked folder",
       [](auto& m) {
         adicionar(m, apoio::link_simbolico("Contents/Atual", "MacOS"));
         adicionar(m, apoio::link_simbolico("Contents/Exe", "Atual/nada"));
       },
       1, "link aponta para uma entrada ausente"},
  });
}

// The Info.plist and executable checks apply to every bundle destination but not to data. The
// executable must be a regular file under Contents/MacOS with an executable mode. abrir, when it
// is non-empty, must name an application folder exactly.
TEST(ValidarPacoteMac, BundleEAbrir) {
  const std::string bundle = "bundle Mac sem Info.plist ou executável";
  const std::string abrir = "Abrir deve indicar o bundle .app do pacote";
  conferir_casos({
      {"data needs no bundle contents",
       [](auto& m) {
         m.componentes.push_back(apoio::dados(m.produto));
         m.componentes[1].arquivos = {apoio::arquivo("leia.txt", "x")};
       },
       kAceito, ""},
      {"no Info.plist", [](auto& m) { app(m).arquivos.erase(app(m).arquivos.begin()); }, 1, bundle},
      {"Info.plist is a link",
       [](auto& m) {
         app(m).arquivos[0] = apoio::link_simbolico("Contents/Info.plist", "Resources/Info.plist");
         adicionar(m, apoio::arquivo("Contents/Resources/Info.plist", "x"));
       },
       1, bundle},
      {"executable of mode 0644", [](auto& m) { app(m).arquivos[1].modo = 0644; }, 1, bundle},
      {"the only executable is a link",
       [](auto& m) {
         app(m).arquivos[1] = apoio::link_simbolico("Contents/MacOS/sintetizador", "../bin/s");
         adicionar(m, apoio::executavel("Contents/bin/s", "x"));
       },
       1, bundle},
      {"executable outside Contents/MacOS/",
       [](auto& m) { app(m).arquivos[1].caminho = "Contents/Bin/sintetizador"; }, 1, bundle},
      {"a CLAP bundle needs them too",
       [](auto& m) {
         m.componentes.push_back(apoio::bundle("clap", "X.clap"));
         // Dropping the last file from the CLAP bundle removes one of the two entries that every
         // bundle requires.
         m.componentes[1].arquivos.pop_back();
       },
       1, bundle},
      {"nothing to open", [](auto& m) { m.abrir = ""; }, kAceito, ""},
      {"open names a CLAP folder",
       [](auto& m) {
         m.componentes.push_back(apoio::bundle("clap", "X.clap"));
         m.abrir = "X.clap";
       },
       1, abrir},
      {"open differs in case", [](auto& m) { m.abrir = "sintetizador.app"; }, 1, abrir},
      {"open names no component", [](auto& m) { m.abrir = "Outro.app"; }, 1, abrir},
  });
}

// A target is resolved against the link's folder and the result is a path relative to the
// component. For example, a/b/l with ../../x climbs from a/b to the root and gives x. Going above
// the root, or ending at it, is refused. So is any empty segment, an empty, absolute, backslashed
// or non-ASCII target, and any target longer than 240 bytes.
TEST(ResolverAlvoDoLink, Tabela) {
  struct CasoDeAlvo {
    std::string link, alvo;
    int tipo;              // kAceito: resolved to `esperado`
    std::string esperado;  // the path, or the message
  };
  const std::vector<CasoDeAlvo> casos = {
      {"a/b/l", "c", kAceito, "a/b/c"},
      {"a/b/l", "./c/./d", kAceito, "a/b/c/d"},
      {"a/b/l", "../../x", kAceito, "x"},
      {"a/l", ".", kAceito, "a"},
      {"a/l", "c/..", kAceito, "a"},
      {"l", "../x", 1, "link sai do componente"},
      {"a/l", "../../x", 1, "link sai do componente"},
      {"l", ".", 1, "link aponta para a raiz do componente"},
      {"a/l", "..", 1, "link aponta para a raiz do componente"},
      {"l", "a//b", 1, "segmento vazio no link"},
      {"l", "a/", 1, "segmento vazio no link"},
      {"l", "", 1, "alvo de link inválido"},
      {"l", "/a", 1, "alvo de link inválido"},
      {"l", "a\\b", 1, "alvo de link inválido"},
      {"l", "caf\xc3\xa9", 1, "alvo de link inválido"},
      {"l", std::string(240, 'a'), kAceito, std::string(240, 'a')},
      {"l", std::string(241, 'a'), 1, "alvo de link inválido"},
      {"l", "x/COM1", 0, "caminho inseguro: COM1"},
      {"l", "a:b", 0, "caminho inseguro: a:b"},
      {"l", "fim.", 0, "caminho inseguro: fim."},
  };
  // Errors from the segment-safety check are kind 0, and their message names only the offending
  // segment. Every other refusal here is kind 1.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.link + " -> " + c.alvo);
    const auto r = pacote::resolver_alvo_do_link(c.link, c.alvo);
    if (c.tipo == kAceito) {
      ASSERT_TRUE(r.ok()) << r.erro().mensagem;
      EXPECT_EQ(*r, c.esperado);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(int(r.erro().tipo), c.tipo);
      EXPECT_EQ(r.erro().mensagem, c.esperado);
    }
  }
}

TEST(ValidarLinks, CadeiaLimitadaPeloNumeroDeLinks) {
  // A chain takes at most as many resolutions as the component has links, even
  // when it never repeats a path.
  struct CasoDeCadeia {
    // links maps each link path to its target, caminhos holds every path in the component, and
    // inicio is the link to follow.
    pacote::LinksDoComponente links;
    pacote::CaminhosDoComponente caminhos;
    std::string inicio;
    std::string mensagem;  // empty: accepted
  };
  const std::vector<CasoDeCadeia> casos = {
      {{{"l1", "l2"}, {"l2", "l3"}, {"l3", "alvo"}}, {"l1", "l2", "l3", "alvo"}, "l1", ""},
      // q/a -> p/b -> q/b: two resolutions with three links.
      {{{"s", "p/a"}, {"p", "q"}, {"q/a", "../p/b"}}, {"s", "p", "q", "q/a", "q/b"}, "q/a", ""},
      // s -> p/a -> q/a -> p/b -> q/b would end, but needs four resolutions.
      {{{"s", "p/a"}, {"p", "q"}, {"q/a", "../p/b"}},
       {"s", "p", "q", "q/a", "q/b"},
       "s",
       "cadeia de links inválida"},
      {{{"l", "l/x"}}, {"l"}, "l", "cadeia de links inválida"},
      {{{"a", "b"}, {"b", "a"}}, {"a", "b"}, "a", "ciclo de links no componente"},
      {{{"a", "b"}}, {"a"}, "a", "link aponta para uma entrada ausente"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.inicio + " / " + c.mensagem);
    const auto r = pacote::validar_links(c.inicio, c.links, c.caminhos);
    if (c.mensagem.empty()) {
      EXPECT_TRUE(r.ok()) << r.erro().mensagem;
    } else {
      ASSERT_FALSE(r.ok());
      // Every refusal from validar_links here, whether a cycle, the bound or a missing entry, is
      // kind 1.
      EXPECT_EQ(int(r.erro().tipo), 1);
      EXPECT_EQ(r.erro().mensagem, c.mensagem);
    }
  }
}

}  // namespace
