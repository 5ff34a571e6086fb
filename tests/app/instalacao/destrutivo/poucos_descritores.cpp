// The installer child with few descriptors allowed, from the fewest with which
// it starts at all up to a dozen: an install, an update and a removal each end
// either in success or in the ordinary failure (exit code 16 and the last-error
// file), and on every road the lock is gone, nothing of the attempt is left
// under the install folders and an installed version is as it was.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../ambiente.hpp"
#include "apoio/zip_instalacao.hpp"
#include "pacote/registro.hpp"
#include "pacote/transacao.hpp"

namespace {

namespace fs = std::filesystem;
using teste::Casa;
using Retrato = std::map<std::string, std::string>;

// A bundle with a link and folders three deep, and a data folder: the staging
// folders that a failure leaves to the clean-up are trees, not single files.
apoio::ManifestoDeTeste produto(const std::string& versao) {
  auto m = apoio::manifesto_valido();
  m.versao = versao;
  auto& app = m.componentes[0];
  app.arquivos.push_back(apoio::arquivo("Contents/Resources/sons/a.wav", "onda " + versao));
  app.arquivos.push_back(
      apoio::link_simbolico("Contents/Resources/atual", "../MacOS/sintetizador"));
  m.componentes.push_back(apoio::dados(m.produto));
  return m;
}

enum class Operacao { instalar, atualizar, remover };

const char* nome(Operacao op) {
  switch (op) {
    case Operacao::instalar:
      return "instalar";
    case Operacao::atualizar:
      return "atualizar";
    case Operacao::remover:
      return "remover";
  }
  return "?";
}

// Everything under HOME but the last-error file, which the run itself writes.
Retrato disco(const Casa& casa) {
  auto r = apoio::retrato(casa.home());
  r.erase(casa.ultimo_erro().lexically_relative(casa.home()).native());
  return r;
}

// What differs between two pictures, one path a line: "+" new, "-" gone,
// "~" changed.
std::string diferencas(const Retrato& antes, const Retrato& depois) {
  std::string texto;
  for (const auto& [caminho, tipo] : depois) {
    const auto achado = antes.find(caminho);
    if (achado == antes.end()) {
      texto += "+ " + caminho + "\n";
    } else if (achado->second != tipo) {
      texto += "~ " + caminho + "\n";
    }
  }
  for (const auto& [caminho, tipo] : antes) {
    if (!depois.contains(caminho)) texto += "- " + caminho + "\n";
  }
  return texto;
}

// The install folders and every folder above them, relative to HOME: all that a
// first install that failed may leave (made before its staging began).
std::set<std::string> pastas_dos_locais(const Casa& casa) {
  const auto& l = casa.locais();
  std::set<std::string> pastas;
  for (const auto& local : {l.programas, l.clap, l.vst3, l.au, l.dados, l.instalados}) {
    for (fs::path p = fs::path(local).lexically_relative(casa.home()); !p.empty();
         p = p.parent_path()) {
      pastas.insert(p.native());
    }
  }
  return pastas;
}

// Temporary names of the transaction and the removal, anywhere under HOME.
std::vector<std::string> sobras(const Retrato& r) {
  std::vector<std::string> nomes;
  for (const auto& [caminho, tipo] : r) {
    const std::string n = fs::path(caminho).filename().native();
    if (n.starts_with(".tnv") || n.starts_with(".registro-") || n.starts_with("erro-") ||
        n.ends_with(".lock")) {
      nomes.push_back(caminho);
    }
  }
  return nomes;
}

// A home ready for one operation: the request written and, for an update or a
// removal, version 1 installed.
struct Ensaio {
  Casa casa;
  apoio::ManifestoDeTeste produto_v1 = produto("1.0.0");
  fs::path pedido;
  Retrato antes;

  explicit Ensaio(Operacao op) {
    if (op != Operacao::instalar) {
      // In this process: only the run under test pays for starting the child.
      const fs::path partes = casa.raiz() / "instalada";
      const auto m = apoio::escrever_pacote(partes, produto_v1);
      const auto v1 = pacote::instalar_pacote(m, partes.native(), casa.locais());
      if (!v1) throw std::runtime_error("v1: " + v1.erro().mensagem);
    }
    if (op == Operacao::remover) {
      pedido = casa.pedido_de_remocao("sintetizador");
    } else {
      auto m = op == Operacao::instalar ? produto_v1 : produto("2.0.0");
      pedido = casa.baixar(m);
    }
    antes = disco(casa);
  }
};

void conferir_sucesso(Operacao op, const Casa& casa, const Retrato& depois) {
  EXPECT_FALSE(fs::exists(casa.ultimo_erro()));
  EXPECT_TRUE(sobras(depois).empty()) << testing::PrintToString(sobras(depois));
  const auto registro = pacote::ler_registro("sintetizador", casa.locais());
  if (op == Operacao::remover) {
    EXPECT_FALSE(registro);
    EXPECT_FALSE(fs::exists(casa.bundle()));
    EXPECT_FALSE(fs::exists(fs::path(casa.locais().dados) / "sintetizador"));
    return;
  }
  const std::string versao = op == Operacao::instalar ? "1.0.0" : "2.0.0";
  ASSERT_TRUE(registro);
  EXPECT_EQ(registro->versao, versao);
  EXPECT_EQ(teste::ler(casa.bundle() / "Contents/Resources/sons/a.wav"), "onda " + versao);
  EXPECT_TRUE(fs::is_symlink(casa.bundle() / "Contents/Resources/atual"));
  EXPECT_TRUE(fs::exists(fs::path(casa.locais().dados) / "sintetizador/presets/inicial.txt"));
}

void conferir_falha(Operacao op, const Ensaio& e, const Retrato& depois) {
  EXPECT_EQ(teste::ler(e.casa.ultimo_erro()), "Too many open files");
  if (op != Operacao::instalar) {
    EXPECT_EQ(diferencas(e.antes, depois), "") << "the installed version is as it was";
    return;
  }
  // A first install leaves at most the install folders that it made.
  const auto pastas = pastas_dos_locais(e.casa);
  for (const auto& [caminho, tipo] : depois) {
    EXPECT_TRUE(pastas.contains(caminho) && tipo.starts_with("pasta")) << caminho;
  }
}

TEST(PoucosDescritores, CadaLimiteTerminaLimpo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' run time in the child opens descriptors of its own for its
  // checks, and with none to spare reports a fault and ends the child midway.
  GTEST_SKIP() << "the child's descriptors are not its own under a sanitizer";
#endif
  // The limit counts the standard streams too; with three the loader cannot
  // open the executable's libraries. An install holds both parts open until its
  // end and each copy of a round its file until the round is flushed; a
  // removal needs one descriptor at a time.
  // Between the two ends, how far staging gets depends on how the helper
  // threads' copies interleave, so either outcome is right: kQualquer.
  constexpr int kQualquer = -1;
  const struct {
    rlim_t limite;
    int instalar, atualizar, remover;  // exit codes
  } linhas[] = {
      {4, 16, 16, 0},  // one to spare: the parts cannot all be opened
      {5, 16, 16, 0},  // the parts open, no copy can be created
      {6, kQualquer, kQualquer, 0},
      {7, kQualquer, kQualquer, 0},
      {8, kQualquer, kQualquer, 0},
      {9, kQualquer, kQualquer, 0},
      {10, kQualquer, kQualquer, 0},
      {11, kQualquer, kQualquer, 0},
      {12, 0, 0, 0},  // room for everything
  };
  for (const auto& linha : linhas) {
    for (const auto& [op, esperado] : {std::pair{Operacao::instalar, linha.instalar},
                                       {Operacao::atualizar, linha.atualizar},
                                       {Operacao::remover, linha.remover}}) {
      SCOPED_TRACE(std::string(nome(op)) + " com " + std::to_string(linha.limite));
      Ensaio e(op);
      const int codigo = teste::filho_com_descritores(
          linha.limite, {op == Operacao::remover ? "desinstalar" : "instalar", e.pedido.native()});
      const Retrato depois = disco(e.casa);
      if (esperado == kQualquer) {
        EXPECT_TRUE(codigo == 0 || codigo == 16) << codigo;
      } else {
        EXPECT_EQ(codigo, esperado);
      }
      EXPECT_FALSE(fs::exists(e.casa.trava("sintetizador")));
      EXPECT_TRUE(sobras(depois).empty()) << testing::PrintToString(sobras(depois));
      if (codigo == 0) {
        conferir_sucesso(op, e.casa, depois);
      } else {
        conferir_falha(op, e, depois);
      }
    }
  }
}

}  // namespace
