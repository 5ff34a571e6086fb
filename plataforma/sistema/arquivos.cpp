/*
 * Carries out the declared file-system calls with POSIX and Linux system calls and doubles as the
 * test seam. Each seam call first builds a `Chamada` guard that, while the seam is on, numbers the
 * call within its kind, lets every attempt ask for a programmed failure, and on destruction counts
 * the call in the total and runs the hook. The seam's state is one static record behind a mutex,
 * switched by an atomic flag; hooks run under a second mutex. Some calls, such as `ler_link` and
 * `tamanho_aberto`, build no guard, and `ler_ate_o_fim` is counted through `ler`.
 */
#include "plataforma/arquivos.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace plataforma {

namespace {

// --- the seam -------------------------------------------------------------

struct FalhaProgramada {
  costura::Chamada chamada;
  // Which call of that kind fails, counting from 1 since `ligar`.
  std::uint64_t n;
  int erro;
  // Attempts still to fail; each failed attempt spends one, so 0 leaves the entry inert.
  std::uint32_t tentativas;
};

// Read relaxed on every call; while it is false a `Chamada` takes no lock and touches no state.
std::atomic<bool> costura_ligada{false};

// `contagens` is indexed by the kind's enum value and bumped when a call starts; `total` is bumped
// only when a call ends, so during a call the two can differ by one.
struct EstadoDaCostura {
  std::array<std::uint64_t, costura::quantas_chamadas> contagens{};
  std::uint64_t total = 0;
  std::vector<FalhaProgramada> falhas;
  void (*gancho)(costura::Chamada, std::uint64_t) = nullptr;
};

EstadoDaCostura& estado_da_costura() {
  static EstadoDaCostura e;
  return e;
}

// Held by every use of the seam's state while it is on.
std::mutex& trava_da_costura() {
  static std::mutex m;
  return m;
}

// Held while a hook runs.
std::mutex& trava_do_gancho() {
  static std::mutex m;
  return m;
}

// One logical call. Counted when it starts; each attempt asks whether it must
// fail; the hook runs when the call is over, whatever its outcome.
class Chamada {
 public:
  // `n_` keeps this call's number within its kind; left 0 when the seam is off, it marks the whole
  // call inert for its lifetime, even if the seam is switched on meanwhile.
  explicit Chamada(costura::Chamada tipo) : tipo_(tipo) {
    if (costura_ligada.load(std::memory_order_relaxed)) [[unlikely]] {
      const std::lock_guard<std::mutex> l(trava_da_costura());
      auto& e = estado_da_costura();
      n_ = ++e.contagens[static_cast<std::size_t>(tipo)];
    }
  }
  Chamada(const Chamada&) = delete;
  Chamada& operator=(const Chamada&) = delete;
  ~Chamada() {
    if (n_ != 0) [[unlikely]] {
      void (*gancho)(costura::Chamada, std::uint64_t) = nullptr;
      std::uint64_t total = 0;
      {
        const std::lock_guard<std::mutex> l(trava_da_costura());
        auto& e = estado_da_costura();
        total = ++e.total;
        gancho = e.gancho;
      }
      // Outside the seam's lock, so that the hook may read the counts; one hook
      // at a time.
      if (gancho != nullptr) {
        const std::lock_guard<std::mutex> l(trava_do_gancho());
        gancho(tipo_, total);
      }
    }
  }

  // 0, or the error number this attempt must fail with (errno is set to it).
  int falha_injetada() {
    // Each attempt scans the programmed failures; the first one matching kind and number with
    // attempts left spends one. Example: failing the 2nd `escrever` with EINTR once makes its
    // first write fail, the loop retries, and the second attempt finds none left and writes.
    if (n_ == 0) [[likely]]
      return 0;
    const std::lock_guard<std::mutex> l(trava_da_costura());
    for (auto& f : estado_da_costura().falhas) {
      if (f.chamada == tipo_ && f.n == n_ && f.tentativas > 0) {
        --f.tentativas;
        errno = f.erro;
        return f.erro;
      }
    }
    return 0;
  }

 private:
  costura::Chamada tipo_;
  std::uint64_t n_ = 0;
};

// Pairs an error number with its system text in the failure type the results carry.
tornavex::Falha<ErroDoSistema> falha_do_sistema(int codigo) {
  return tornavex::Falha<ErroDoSistema>{ErroDoSistema{codigo, texto_do_erro(codigo)}};
}

// Reads errno when called, so it must come right after the failing call or the injection that set
// it.
tornavex::Falha<ErroDoSistema> falha_de_errno() { return falha_do_sistema(errno); }

// --- tree removal ---------------------------------------------------------

// The names in a folder, read whole and the folder closed again, so that the
// walk below holds one descriptor at a time however deep the tree goes: a
// clean-up runs when a failure may have left none to spare. The folder is
// opened without following a link, so one put in its place meanwhile is never
// entered. 0 or the error number.
int nomes_da_pasta(const std::string& pasta, std::vector<std::string>& nomes) {
  const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // On success the DIR takes over `fd` and `closedir` closes it; only a failed fdopendir leaves
  // `fd` to close here.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int erro = errno;
    ::close(fd);
    return erro;
  }
  int erro = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; errno cleared beforehand tells the two
    // apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      erro = errno;
      break;
    }
    const std::string_view nome = e->d_name;
    if (nome != "." && nome != "..") nomes.emplace_back(nome);
  }
  ::closedir(d);
  // On a read error the names already gathered stay in `nomes`, but the nonzero result makes the
  // caller stop.
  return erro;
}

// Removes `caminho` and, for a folder, everything below it, depth first and by
// path; a link is removed, never followed. Stops at the first failure; a path
// already gone is not one. 0 or the error number.
int remover_por_baixo(const std::string& caminho) {
  struct stat st {};
  // lstat, so a link is seen as itself; a path already gone counts as removed.
  if (::lstat(caminho.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlink(caminho.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  std::vector<std::string> nomes;
  // Names read whole and the folder closed before recursing: each level keeps a vector of names
  // but no descriptor.
  if (const int erro = nomes_da_pasta(caminho, nomes); erro != 0) return erro;
  for (const auto& nome : nomes) {
    if (const int erro = remover_por_baixo(caminho + "/" + nome); erro != 0) return erro;
  }
  // The folder is empty once every child is removed; a removal by someone else that got there
  // first is not an error.
  return ::rmdir(caminho.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

std::string texto_do_erro(int codigo) { return std::generic_category().message(codigo); }

// --- Descritor ---------------------------------------------------------------

Descritor& Descritor::operator=(Descritor&& outro) noexcept {
  // Without the self check, `fechar` would close the descriptor and `soltar` would then hand back
  // -1.
  if (this != &outro) {
    fechar();
    fd_ = outro.soltar();
  }
  return *this;
}

Descritor::~Descritor() { fechar(); }

void Descritor::fechar() {
  if (fd_ >= 0) {
    // A failed close of a file we already flushed (or only read) changes nothing.
    ::close(fd_);
    fd_ = -1;
  }
}

// --- the calls ---------------------------------------------------------------

ResultadoDoSistema<Descritor> criar_exclusivo(const std::string& caminho, mode_t modo) {
  Chamada c(costura::Chamada::criar);
  // An injected failure returns before open, so no file is created and errno holds the programmed
  // number.
  if (c.falha_injetada() != 0) return falha_de_errno();
  // O_EXCL with O_CREAT fails with EEXIST on any existing entry, a dangling link included, so this
  // never writes through a link.
  const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modo);
  if (fd < 0) return falha_de_errno();
  return Descritor(fd);
}

ResultadoDoSistema<Descritor> abrir_para_ler(const std::string& caminho) {
  Chamada c(costura::Chamada::abrir);
  if (c.falha_injetada() != 0) return falha_de_errno();
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return falha_de_errno();
  return Descritor(fd);
}

ResultadoDoSistema<void> escrever_tudo(int fd, const void* dados, std::size_t n) {
  // One guard for the whole loop: the call counts once however many writes it takes, while each
  // write attempt asks for an injected failure. An `n` of 0 makes no attempt and succeeds.
  Chamada c(costura::Chamada::escrever);
  const auto* p = static_cast<const unsigned char*>(dados);
  while (n > 0) {
    ssize_t escritos = -1;
    if (c.falha_injetada() == 0) escritos = ::write(fd, p, n);
    if (escritos < 0) {
      if (errno == EINTR) continue;
      return falha_de_errno();
    }
    p += escritos;
    n -= static_cast<std::size_t>(escritos);
  }
  return {};
}

ResultadoDoSistema<std::size_t> ler(int fd, void* destino, std::size_t n) {
  Chamada c(costura::Chamada::ler);
  if (c.falha_injetada() != 0) return falha_de_errno();
  const ssize_t lidos = ::read(fd, destino, n);
  if (lidos < 0) return falha_de_errno();
  return static_cast<std::size_t>(lidos);
}

ResultadoDoSistema<std::optional<std::string>> ler_ate_o_fim(int fd, std::size_t maximo) {
  // One byte beyond `maximo`: filling it proves the file is longer. Example with `maximo` 4: a
  // 5-byte file fills all 5 and gives none; a 4-byte file reads 4, then 0, and gives those 4.
  std::string texto(maximo + 1, '\0');
  std::size_t lidos = 0;
  for (;;) {
    if (lidos == texto.size()) return std::optional<std::string>();
    auto n = ler(fd, texto.data() + lidos, texto.size() - lidos);
    if (!n) return tornavex::falha(std::move(n).erro());
    if (*n == 0) break;
    lidos += *n;
  }
  texto.resize(lidos);
  return std::optional<std::string>(std::move(texto));
}

ResultadoDoSistema<std::size_t> ler_em(int fd, void* destino, std::size_t n, std::uint64_t desde) {
  Chamada c(costura::Chamada::ler_em);
  if (c.falha_injetada() != 0) return falha_de_errno();
  const ssize_t lidos = ::pread(fd, destino, n, static_cast<off_t>(desde));
  if (lidos < 0) return falha_de_errno();
  return static_cast<std::size_t>(lidos);
}

ResultadoDoSistema<void> voltar_ao_inicio(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return falha_de_errno();
  return {};
}

ResultadoDoSistema<std::uint64_t> tamanho_aberto(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return falha_de_errno();
  return static_cast<std::uint64_t>(st.st_size);
}

ResultadoDoSistema<void> descarregar(int fd) {
  Chamada c(costura::Chamada::descarregar);
  for (;;) {
    // An injected EINTR is retried like a real one; any other error returns at once.
    if (c.falha_injetada() == 0 && ::fsync(fd) == 0) return {};
    if (errno != EINTR) return falha_de_errno();
  }
}

ResultadoDoSistema<void> descarregar_pasta(const std::string& pasta) {
  Chamada c(costura::Chamada::descarregar_pasta);
  // Injection is asked once, before open; only the real fsync is retried while interrupted.
  if (c.falha_injetada() != 0) return falha_de_errno();
  const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return falha_de_errno();
  const Descritor aberto(fd);
  for (;;) {
    if (::fsync(fd) == 0) return {};
    if (errno != EINTR) return falha_de_errno();
  }
}

// sync_file_range with SYNC_FILE_RANGE_WRITE starts writeback of the range's dirty pages and
// returns without waiting; its result is discarded.
void adiantar_descarga(int fd, std::uint64_t inicio, std::uint64_t n) {
  // The Mac has no such call; there the full flush does all the writing.
  (void)::sync_file_range(fd, static_cast<off64_t>(inicio), static_cast<off64_t>(n),
                          SYNC_FILE_RANGE_WRITE);
}

ResultadoDoSistema<void> mudar_modo(const std::string& caminho, mode_t modo) {
  Chamada c(costura::Chamada::permissoes);
  for (;;) {
    if (c.falha_injetada() == 0 && ::chmod(caminho.c_str(), modo) == 0) return {};
    if (errno != EINTR) return falha_de_errno();
  }
}

ResultadoDoSistema<void> criar_pasta(const std::string& caminho, mode_t modo) {
  Chamada c(costura::Chamada::criar_pasta);
  // The check short-circuits, so mkdir is never called for an injected failure and errno is the
  // programmed one.
  if (c.falha_injetada() != 0 || ::mkdir(caminho.c_str(), modo) != 0) return falha_de_errno();
  return {};
}

ResultadoDoSistema<void> criar_link(const std::string& alvo, const std::string& caminho) {
  Chamada c(costura::Chamada::criar_link);
  if (c.falha_injetada() != 0 || ::symlink(alvo.c_str(), caminho.c_str()) != 0) {
    return falha_de_errno();
  }
  return {};
}

ResultadoDoSistema<void> renomear(const std::string& de, const std::string& para) {
  Chamada c(costura::Chamada::renomear);
  if (c.falha_injetada() != 0 || ::rename(de.c_str(), para.c_str()) != 0) return falha_de_errno();
  return {};
}

ResultadoDoSistema<void> trocar_caminhos(const std::string& a, const std::string& b) {
  Chamada c(costura::Chamada::trocar);
  if (c.falha_injetada() != 0 ||
      ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return falha_de_errno();
  }
  return {};
}

ResultadoDoSistema<struct stat> estado_sem_seguir(const std::string& caminho) {
  // Both status calls count as `estado`, so a programmed N-th call spans the two.
  Chamada c(costura::Chamada::estado);
  struct stat st {};
  if (c.falha_injetada() != 0 || ::lstat(caminho.c_str(), &st) != 0) return falha_de_errno();
  return st;
}

ResultadoDoSistema<struct stat> estado(const std::string& caminho) {
  Chamada c(costura::Chamada::estado);
  struct stat st {};
  if (c.falha_injetada() != 0 || ::stat(caminho.c_str(), &st) != 0) return falha_de_errno();
  return st;
}

ResultadoDoSistema<std::string> ler_link(const std::string& caminho) {
  // readlink adds no zero byte and truncates silently, so a result filling the buffer may be cut;
  // the buffer doubles and the read repeats. Example: a 256-byte target fills 256, then fits in
  // 512.
  std::string alvo(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(caminho.c_str(), alvo.data(), alvo.size());
    if (n < 0) return falha_de_errno();
    if (static_cast<std::size_t>(n) < alvo.size()) {
      alvo.resize(static_cast<std::size_t>(n));
      return alvo;
    }
    alvo.resize(alvo.size() * 2);
  }
}

ResultadoDoSistema<void> remover_arquivo(const std::string& caminho) {
  Chamada c(costura::Chamada::remover);
  if (c.falha_injetada() != 0 || ::unlink(caminho.c_str()) != 0) return falha_de_errno();
  return {};
}

ResultadoDoSistema<void> remover_tudo(const std::string& caminho) {
  // The whole tree is one counted call: injection is asked only before the walk, and its inner
  // unlinks and rmdirs are not counted.
  Chamada c(costura::Chamada::remover);
  if (c.falha_injetada() != 0) return falha_de_errno();
  if (const int erro = remover_por_baixo(caminho); erro != 0) return falha_do_sistema(erro);
  return {};
}

// --- seam control --------------------------------------------------------------

namespace costura {

const char* nome(Chamada c) {
  switch (c) {
    case Chamada::criar:
      return "criar";
    case Chamada::abrir:
      return "abrir";
    case Chamada::escrever:
      return "escrever";
    case Chamada::ler:
      return "ler";
    case Chamada::descarregar:
      return "descarregar";
    case Chamada::permissoes:
      return "permissoes";
    case Chamada::criar_pasta:
      return "criar_pasta";
    case Chamada::criar_link:
      return "criar_link";
    case Chamada::renomear:
      return "renomear";
    case Chamada::trocar:
      return "trocar";
    case Chamada::estado:
      return "estado";
    case Chamada::remover:
      return "remover";
    case Chamada::ler_em:
      return "ler_em";
    case Chamada::descarregar_pasta:
      return "descarregar_pasta";
  }
  return "?";
}

void ligar() {
  // State reset under the lock before the flag goes up, so the first counted call sees zeroed
  // counters.
  const std::lock_guard<std::mutex> l(trava_da_costura());
  estado_da_costura() = EstadoDaCostura{};
  costura_ligada.store(true, std::memory_order_relaxed);
}

void desligar() {
  costura_ligada.store(false, std::memory_order_relaxed);
  const std::lock_guard<std::mutex> l(trava_da_costura());
  estado_da_costura() = EstadoDaCostura{};
}

void programar_falha(Chamada chamada, std::uint64_t n, int erro, std::uint32_t tentativas) {
  const std::lock_guard<std::mutex> l(trava_da_costura());
  // Appended, never replaced: entries for the same kind and number are spent in the order
  // programmed, and an N already passed never fires.
  estado_da_costura().falhas.push_back(FalhaProgramada{chamada, n, erro, tentativas});
}

std::uint64_t contagem(Chamada chamada) {
  const std::lock_guard<std::mutex> l(trava_da_costura());
  return estado_da_costura().contagens[static_cast<std::size_t>(chamada)];
}

std::uint64_t contagem_total() {
  const std::lock_guard<std::mutex> l(trava_da_costura());
  return estado_da_costura().total;
}

void apos_cada_chamada(void (*gancho)(Chamada, std::uint64_t)) {
  const std::lock_guard<std::mutex> l(trava_da_costura());
  // The destructor reads the hook under this lock, so a call ending after the change runs the new
  // hook; nullptr removes it.
  estado_da_costura().gancho = gancho;
}

}  // namespace costura

}  // namespace plataforma
