// The file-system calls and their fault-injection seam.
#include "plataforma/arquivos.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace costura = plataforma::costura;
using costura::Chamada;

class Arquivos : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so modelo holds the new directory's name once
    // it returns non-null.
    char modelo[] = "/tmp/tornavex-arquivos-XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    pasta = modelo;
  }
  void TearDown() override {
    // The seam is switched off after each test so no programmed fault, count or hook carries into
    // the next one.
    costura::desligar();
    fs::remove_all(pasta);
  }
  std::string em(const char* nome) const { return (pasta / nome).string(); }
  fs::path pasta;
};

TEST_F(Arquivos, ChamadasBasicas) {
  auto fd = plataforma::criar_exclusivo(em("a"));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(plataforma::escrever_tudo(fd->fd(), "abc", 3));
  ASSERT_TRUE(plataforma::descarregar(fd->fd()));
  fd->fechar();
  auto de_novo = plataforma::criar_exclusivo(em("a"));
  ASSERT_FALSE(de_novo);
  EXPECT_EQ(de_novo.erro().codigo, EEXIST);
  // The error carries both the errno value and its system message text.
  EXPECT_EQ(de_novo.erro().texto, "File exists");

  ASSERT_TRUE(plataforma::criar_pasta(em("p")));
  std::ofstream(pasta / "p" / "dentro") << "p";
  // Swapping exchanges the two entries: the file now sits at a and the populated directory at p.
  ASSERT_TRUE(plataforma::trocar_caminhos(em("a"), em("p")));
  EXPECT_TRUE(fs::is_directory(pasta / "a"));
  EXPECT_TRUE(fs::is_regular_file(pasta / "p"));

  ASSERT_TRUE(plataforma::criar_link("../alvo", em("l")));
  EXPECT_EQ(*plataforma::ler_link(em("l")), "../alvo");
  EXPECT_TRUE(S_ISLNK(plataforma::estado_sem_seguir(em("l"))->st_mode));
  // estado follows the link to ../alvo, which does not exist, while estado_sem_seguir sees the
  // link itself.
  EXPECT_EQ(plataforma::estado(em("l")).erro().codigo, ENOENT);

  ASSERT_TRUE(plataforma::mudar_modo(em("p"), 0600));
  // The 07777 mask drops the file-type bits and keeps only permission bits.
  EXPECT_EQ(plataforma::estado(em("p"))->st_mode & 07777, 0600u);
  ASSERT_TRUE(plataforma::remover_tudo(em("a")));
  EXPECT_FALSE(fs::exists(pasta / "a"));
  // Removing a path that is already absent counts as success.
  EXPECT_TRUE(plataforma::remover_tudo(em("nao-existe")));
  EXPECT_EQ(plataforma::trocar_caminhos(em("p"), em("nao-existe")).erro().codigo, ENOENT);
}

// A clean-up runs when a failure may have left the process a single descriptor
// to spare: a deep tree must still go, and nothing reached through a link.
TEST_F(Arquivos, RemoverTudoComUmDescritorSemSeguirLinks) {
  const fs::path fora = pasta / "fora";
  fs::create_directories(fora / "dentro");
  std::ofstream(fora / "dentro" / "guardado") << "fica";
  const fs::path arvore = pasta / "arvore";
  const fs::path fundo = arvore / "a" / "b" / "c" / "d" / "e" / "f" / "g";
  fs::create_directories(fundo);
  std::ofstream(fundo / "arquivo") << "x";
  // Three hundred entries make the listing of a much larger than a handful.
  for (int i = 0; i < 300; ++i) std::ofstream(arvore / "a" / ("n" + std::to_string(i))) << i;
  fs::create_directories(arvore / "a" / "b" / "vazia");
  fs::create_directory_symlink("../../fora", arvore / "a" / "b" / "para-fora");
  fs::create_symlink(fora / "dentro" / "guardado", fundo / "para-arquivo");
  // A dangling link must be removed without its missing target causing an error.
  fs::create_symlink("nao-existe", arvore / "a" / "quebrado");
  fs::create_directory_symlink(fora, pasta / "raiz-link");

  // Every descriptor below the lowest free one is taken, and that one is the
  // only one allowed.
  const int livre = ::dup(0);
  // dup returns the lowest free descriptor, which assumes descriptor 0 is open; if the result were
  // 3, the limit becomes 4, leaving only descriptor 3 usable.
  ASSERT_GE(livre, 0);
  ::close(livre);
  rlimit antes{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &antes), 0);
  rlimit um = antes;
  um.rlim_cur = static_cast<rlim_t>(livre) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &um), 0);
  const auto arvore_removida = plataforma::remover_tudo(arvore.string());
  const auto link_removido = plataforma::remover_tudo((pasta / "raiz-link").string());
  // The limit is restored before any ASSERT, because a failing ASSERT returns early and would
  // leave the process starved of descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &antes), 0);

  ASSERT_TRUE(arvore_removida) << arvore_removida.erro().texto;
  ASSERT_TRUE(link_removido) << link_removido.erro().texto;
  // symlink_status checks the entry itself, so a leftover link would still count as existing even
  // if dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(arvore)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(pasta / "raiz-link"))) << "the link itself goes";
  std::ifstream guardado(fora / "dentro" / "guardado");
  std::string conteudo;
  guardado >> conteudo;
  EXPECT_EQ(conteudo, "fica") << "nothing behind a link is touched";
}

TEST_F(Arquivos, CosturaFalhaANesimaChamadaEConta) {
  costura::ligar();
  // tentativas is how many consecutive attempts fail; EINTR cases expect the wrapper to retry past
  // them, except reads.
  const struct {
    Chamada chamada;
    int erro;
    std::uint32_t tentativas;
    bool falha;
    const char* por_que;
  } casos[] = {
      {Chamada::descarregar, EINTR, 1, false, "interrompida uma vez: repetida"},
      {Chamada::descarregar, EIO, 1, true, "erro de E/S"},
      {Chamada::escrever, EINTR, 3, false, "escrita interrompida: repetida"},
      {Chamada::escrever, ENOSPC, 1, true, "disco cheio"},
      {Chamada::permissoes, EINTR, 2, false, "chmod interrompido: repetido"},
      {Chamada::ler, EINTR, 1, true, "leitura interrompida não é repetida"},
  };
  for (const auto& c : casos) {
    // Turned on again for each case so the count checked below starts from this case's calls.
    costura::ligar();
    auto fd = plataforma::criar_exclusivo(em("f"));
    ASSERT_TRUE(fd);
    auto leitura = plataforma::abrir_para_ler(em("f"));
    ASSERT_TRUE(leitura);
    // The first call of the kind passes, the second gets the fault.
    costura::programar_falha(c.chamada, 2, c.erro, c.tentativas);
    char b[4];
    const auto chamar = [&]() -> bool {
      switch (c.chamada) {
        case Chamada::descarregar:
          return plataforma::descarregar(fd->fd()).ok();
        case Chamada::escrever:
          return plataforma::escrever_tudo(fd->fd(), "xy", 2).ok();
        case Chamada::permissoes:
          return plataforma::mudar_modo(em("f"), 0644).ok();
        default:
          return plataforma::ler(leitura->fd(), b, sizeof b).ok();
      }
    };
    EXPECT_TRUE(chamar()) << c.por_que;
    // The second call is the one programmed to fail; only cases marked falha see the error
    // surface.
    EXPECT_EQ(chamar(), !c.falha) << c.por_que;
    // The third call succeeds, so a fault is spent once its attempts are used.
    EXPECT_TRUE(chamar()) << c.por_que;
    // Three calls give a count of three even when EINTR forced retries inside one of them.
    EXPECT_EQ(costura::contagem(c.chamada), 3u) << c.por_que;
    fd->fechar();
    fs::remove(pasta / "f");
  }
  costura::ligar();
  // Programmed for the very first trocar call, so nothing else needs to run before it.
  costura::programar_falha(Chamada::trocar, 1, EIO);
  auto r = plataforma::trocar_caminhos(em("x"), em("y"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro().texto, "Input/output error");
}

// The hook lambda captures nothing, so it reports through these globals.
std::uint64_t ultima_total = 0;
Chamada ultima_chamada = Chamada::abrir;

TEST_F(Arquivos, GanchoDepoisDeCadaChamada) {
  costura::ligar();
  costura::apos_cada_chamada([](Chamada c, std::uint64_t total) {
    ultima_chamada = c;
    ultima_total = total;
  });
  ASSERT_TRUE(plataforma::criar_pasta(em("p")));
  EXPECT_EQ(ultima_chamada, Chamada::criar_pasta);
  EXPECT_FALSE(plataforma::renomear(em("nao"), em("sim")));
  EXPECT_EQ(ultima_chamada, Chamada::renomear);
  // The failed renomear is still counted, giving a running total of two.
  EXPECT_EQ(ultima_total, 2u);
  EXPECT_EQ(costura::contagem_total(), 2u);

  costura::desligar();
  ASSERT_TRUE(plataforma::criar_pasta(em("q")));
  // With the seam off the hook is not called and nothing is counted.
  EXPECT_EQ(ultima_total, 2u) << "desligada, nada é contado";
  EXPECT_EQ(costura::contagem(Chamada::criar_pasta), 0u);
}

}  // namespace
