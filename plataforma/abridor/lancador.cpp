// The application bundle launcher: finds the bundle's program and starts it in a
// session of its own, detached from this process.
//
// Two forks: the first child starts the session and the program's process and
// ends at once, so the program is never this process's child and needs no wait.
// A close-on-exec pipe carries back what went wrong before the program ran:
// end of file with nothing read means the exec succeeded.
#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "plataforma/abridor.hpp"

namespace plataforma {

namespace {

namespace fs = std::filesystem;

// A property list larger than this is not a bundle's Info.plist.
constexpr std::uintmax_t kMaximoDoInfoPlist = 1 << 20;

// What the pipe carries: the step that failed and its error number.
struct Relato {
  int etapa = 0;  // kEtapaProcesso or kEtapaPrograma
  int erro = 0;
};
constexpr int kEtapaProcesso = 1;  // the session or the program's process
constexpr int kEtapaPrograma = 2;  // the exec of the program

FalhaAoAbrirApp sem_sucesso(std::string texto) {
  return {FalhaAoAbrirApp::Tipo::sem_sucesso, std::move(texto)};
}
FalhaAoAbrirApp nao_iniciou(int erro) {
  return {FalhaAoAbrirApp::Tipo::nao_iniciou, std::strerror(erro)};
}

// CFBundleExecutable of the bundle's property list (XML or binary), when it has
// one that is a plain file name.
std::optional<std::string> executavel_declarado(const fs::path& info) {
  std::error_code ec;
  const auto tamanho = fs::file_size(info, ec);
  if (ec || tamanho > kMaximoDoInfoPlist) return std::nullopt;
  std::ifstream arquivo(info, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(arquivo), {}};
  if (!arquivo && !arquivo.eof()) return std::nullopt;
  plist_t raiz = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raiz);
  if (raiz == nullptr) return std::nullopt;
  std::optional<std::string> nome;
  if (plist_get_node_type(raiz) == PLIST_DICT) {
    plist_t item = plist_dict_get_item(raiz, "CFBundleExecutable");
    if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
      char* valor = nullptr;
      plist_get_string_val(item, &valor);
      if (valor != nullptr) nome = valor;
      std::free(valor);
    }
  }
  plist_free(raiz);
  // A name that leaves "Contents/MacOS" is not the bundle's program.
  if (nome &&
      (nome->empty() || *nome == "." || *nome == ".." || nome->find('/') != std::string::npos)) {
    return std::nullopt;
  }
  return nome;
}

// The only regular file with an execute bit in `macos`, links followed.
std::optional<fs::path> unico_executavel(const fs::path& macos) {
  std::error_code ec;
  std::optional<fs::path> achado;
  for (fs::directory_iterator it(macos, ec), fim; !ec && it != fim; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
      continue;
    }
    if (achado) return std::nullopt;
    achado = it->path();
  }
  return achado;
}

// Runs in the program's process, between fork and exec: only calls that are
// safe after a fork in a threaded process. `limite` is the first descriptor
// number that this process cannot have open.
[[noreturn]] void executar_programa(const char* programa, char* const* argv, int relato,
                                    int limite) {
  sigset_t vazio;
  sigemptyset(&vazio);
  sigprocmask(SIG_SETMASK, &vazio, nullptr);
  struct sigaction padrao {};
  padrao.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &padrao, nullptr);
  // No descriptor of this process but the standard streams reaches the program.
  // A kernel without close_range gets them closed one by one; the report pipe is
  // close-on-exec already and must stay open until the exec.
  if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < limite; ++fd) {
      if (fd != relato) close(fd);
    }
  }
  execv(programa, argv);
  const Relato r{kEtapaPrograma, errno};
  (void)!write(relato, &r, sizeof r);
  _exit(127);
}

}  // namespace

tornavex::Resultado<void, FalhaAoAbrirApp> lancar_bundle(const fs::path& bundle) {
  const fs::path macos = bundle / "Contents" / "MacOS";
  fs::path programa;
  if (auto nome = executavel_declarado(bundle / "Contents" / "Info.plist")) {
    programa = macos / *nome;
  } else if (auto unico = unico_executavel(macos)) {
    programa = *unico;
  } else {
    return tornavex::falha(sem_sucesso("no program to run in the bundle"));
  }
  const std::string texto = programa.native();
  std::vector<char*> argv{const_cast<char*>(texto.c_str()), nullptr};

  // Read before the fork: getrlimit is not among the calls safe after one. When
  // it fails, the kernel's default ceiling of open files.
  rlimit descritores{};
  int limite = 1 << 20;
  if (getrlimit(RLIMIT_NOFILE, &descritores) == 0) {
    limite =
        static_cast<int>(std::min<rlim_t>(descritores.rlim_cur, std::numeric_limits<int>::max()));
  }

  int canal[2];
  if (pipe2(canal, O_CLOEXEC) != 0) return tornavex::falha(nao_iniciou(errno));
  const pid_t intermediario = fork();
  if (intermediario < 0) {
    const int erro = errno;
    close(canal[0]);
    close(canal[1]);
    return tornavex::falha(nao_iniciou(erro));
  }
  if (intermediario == 0) {
    close(canal[0]);
    Relato r{kEtapaProcesso, 0};
    if (setsid() < 0) {
      r.erro = errno;
    } else {
      const pid_t neto = fork();
      if (neto == 0) executar_programa(texto.c_str(), argv.data(), canal[1], limite);
      if (neto > 0) _exit(0);
      r.erro = errno;
    }
    (void)!write(canal[1], &r, sizeof r);
    _exit(1);
  }
  close(canal[1]);
  while (waitpid(intermediario, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The write end closes when the program execs (close-on-exec) or its process ends.
  Relato r{};
  ssize_t lido = 0;
  do {
    lido = read(canal[0], &r, sizeof r);
  } while (lido < 0 && errno == EINTR);
  close(canal[0]);
  if (lido != static_cast<ssize_t>(sizeof r)) return {};
  if (r.etapa == kEtapaProcesso) return tornavex::falha(nao_iniciou(r.erro));
  return tornavex::falha(sem_sucesso(std::strerror(r.erro)));
}

}  // namespace plataforma
