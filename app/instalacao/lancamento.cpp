#include "instalacao/lancamento.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "instalacao/modo_sistema.hpp"
#include "pacote/locais.hpp"
#include "plataforma/arquivos.hpp"
#include "tornavex/utf8.hpp"

extern char** environ;

namespace app {

namespace {

// Where Linux shows the running executable; starting it through this link runs
// the very file this process runs, even after it has been replaced on disk.
constexpr const char* kExecutavel = "/proc/self/exe";

// The last-error file is read only up to this size: anything larger is not
// a message this system wrote.
constexpr off_t kMaximoDoUltimoErro = 8192;

// The child's last failure message, or empty when it cannot be trusted or read.
std::string detalhe_do_ultimo_erro(const std::filesystem::path& instalados) {
  if (!pastas_reais(instalados)) return {};
  const std::filesystem::path arquivo = instalados / "ultimo-erro.txt";
  struct stat st {};
  if (lstat(arquivo.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaximoDoUltimoErro)
    return {};
  // O_NOFOLLOW: the file was a regular file a moment ago; a link swapped in since
  // is not read either.
  const int fd = open(arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  const plataforma::Descritor aberto(fd);
  const auto texto = plataforma::ler_ate_o_fim(fd, static_cast<std::size_t>(kMaximoDoUltimoErro));
  if (!texto.ok() || !*texto || !tornavex::utf8_valido(**texto)) return {};
  return std::string(tornavex::sem_espacos_unicode(**texto));
}

}  // namespace

tornavex::Resultado<int, std::string> executar_sistema(std::string_view operacao,
                                                       const std::filesystem::path& arquivo) {
  if (operacao != "instalar" && operacao != "desinstalar") {
    return tornavex::falha(std::string("operação de instalação desconhecida"));
  }
  std::string switch_ = "--tornavex-sistema";
  std::string palavra(operacao);
  std::string caminho = arquivo.native();
  std::string programa = kExecutavel;
  char* argv[] = {programa.data(), switch_.data(), palavra.data(), caminho.data(), nullptr};

  // The child gets the three standard streams and nothing else: any other
  // descriptor this process holds without close-on-exec (a part file, a socket
  // to the store) is closed in the child before it runs.
  posix_spawn_file_actions_t acoes;
  if (const int e = posix_spawn_file_actions_init(&acoes); e != 0) {
    return tornavex::falha(plataforma::texto_do_erro(e));
  }
  int erro = posix_spawn_file_actions_addclosefrom_np(&acoes, STDERR_FILENO + 1);
  pid_t filho = 0;
  if (erro == 0) erro = posix_spawn(&filho, kExecutavel, &acoes, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (erro != 0) return tornavex::falha(plataforma::texto_do_erro(erro));

  int status = 0;
  for (;;) {
    const pid_t r = waitpid(filho, &status, 0);
    if (r == filho) break;
    if (r < 0 && errno == EINTR) continue;
    return tornavex::falha(plataforma::texto_do_erro(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return static_cast<int>(CodigoDeSaida::sistema);
}

std::string mensagem_de_saida(const std::filesystem::path& instalados, int codigo) {
  switch (static_cast<CodigoDeSaida>(codigo)) {
    case CodigoDeSaida::pacote_nao_provado:
      return "Este pacote não tem a assinatura da Tornavex e não foi instalado.";
    case CodigoDeSaida::aplicativo_em_execucao:
      return "Feche o aplicativo e o DAW antes de atualizar o produto.";
    case CodigoDeSaida::nao_instalado:
      return "Este produto não está instalado pelo Hub.";
    default:
      break;
  }
  const std::string mensagem = "Não deu para concluir (código " + std::to_string(codigo) + "). " +
                               detalhe_do_ultimo_erro(instalados);
  return std::string(tornavex::sem_espacos_unicode(mensagem));
}

bool pastas_reais(const std::filesystem::path& caminho) {
  std::optional<std::string> atual = caminho.native();
  for (; atual && !atual->empty(); atual = pacote::pasta_pai(*atual)) {
    struct stat st {};
    if (lstat(atual->c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace app
