// File-system calls of the installer: one free function per system call that an
// install or a removal makes under the install folders.
//
// Every function returns its value or an `ErroDoSistema` that keeps the system's
// error number and its text; nothing is printed and nothing throws. Calls that the
// durability rules ask to retry while interrupted (the write loop, the full flush,
// the mode change) retry EINTR themselves; the others report it.
//
// The module doubles as the fault-injection seam of the destructive tests (see
// `costura` at the end): while it is switched on, every call is counted by kind
// and a test can make the N-th call of a kind fail with a chosen error number, or
// run a hook after every call (to kill the process at a chosen point). Switched
// off, which is the state of every real run, each call pays one relaxed atomic
// load. Switched on, calls made from several threads at once (the installer's
// verification and flush threads) are counted and hooked one at a time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tornavex/resultado.hpp"

namespace plataforma {

struct ErroDoSistema {
  int codigo = 0;     // errno
  std::string texto;  // the system's text for it
};

template <class T>
using ResultadoDoSistema = tornavex::Resultado<T, ErroDoSistema>;

// The system's text for an error number.
[[nodiscard]] std::string texto_do_erro(int codigo);

// An open file descriptor, closed when the value goes away.
class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int fd) : fd_(fd) {}
  Descritor(Descritor&& outro) noexcept : fd_(outro.soltar()) {}
  Descritor& operator=(Descritor&& outro) noexcept;
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  ~Descritor();

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool aberto() const { return fd_ >= 0; }
  // Gives the descriptor away; the value no longer closes it.
  int soltar() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void fechar();

 private:
  int fd_ = -1;
};

// Creates a new file for writing; fails when the path exists (a link included).
[[nodiscard]] ResultadoDoSistema<Descritor> criar_exclusivo(const std::string& caminho,
                                                            mode_t modo = 0666);
// Opens an existing file read-only.
[[nodiscard]] ResultadoDoSistema<Descritor> abrir_para_ler(const std::string& caminho);
// Writes every byte, repeating short writes and retrying while interrupted.
[[nodiscard]] ResultadoDoSistema<void> escrever_tudo(int fd, const void* dados, std::size_t n);
// One read of at most `n` bytes; 0 at the end. An interrupted read is reported.
[[nodiscard]] ResultadoDoSistema<std::size_t> ler(int fd, void* destino, std::size_t n);
// Everything from the current offset to the end, read in calls of `ler` that ask
// for all the room left (a file that fits takes two); none when there are more
// than `maximo` bytes.
[[nodiscard]] ResultadoDoSistema<std::optional<std::string>> ler_ate_o_fim(int fd,
                                                                           std::size_t maximo);
// One read of at most `n` bytes at `desde`, leaving the file's offset alone, so
// that several threads read one descriptor; 0 at the end. An interrupted read is
// reported.
[[nodiscard]] ResultadoDoSistema<std::size_t> ler_em(int fd, void* destino, std::size_t n,
                                                     std::uint64_t desde);
// Rewinds to offset 0.
[[nodiscard]] ResultadoDoSistema<void> voltar_ao_inicio(int fd);
// Size of an open file.
[[nodiscard]] ResultadoDoSistema<std::uint64_t> tamanho_aberto(int fd);
// Full flush of a file's data and metadata to the disk, retried while interrupted.
// (On the Mac this is fcntl F_FULLFSYNC; on Linux fsync gives that guarantee.)
[[nodiscard]] ResultadoDoSistema<void> descarregar(int fd);
// Full flush of a folder's entries (the names that renames and creations put in
// it), so that a rename reported done is on the disk; retried while interrupted.
[[nodiscard]] ResultadoDoSistema<void> descarregar_pasta(const std::string& pasta);
// Asks the system to start writing a range of a file to the disk now, without
// waiting, so that a later `descarregar` has less left to do. Only a hint: it
// changes no outcome, is not a call of the seam, and its failure is ignored.
void adiantar_descarga(int fd, std::uint64_t inicio, std::uint64_t n);
// chmod, retried while interrupted.
[[nodiscard]] ResultadoDoSistema<void> mudar_modo(const std::string& caminho, mode_t modo);
// mkdir of one folder; an existing path is the error EEXIST.
[[nodiscard]] ResultadoDoSistema<void> criar_pasta(const std::string& caminho, mode_t modo = 0777);
// A symbolic link at `caminho` whose content is `alvo` exactly.
[[nodiscard]] ResultadoDoSistema<void> criar_link(const std::string& alvo,
                                                  const std::string& caminho);
// rename: replaces `para` in one step when it exists (and may be replaced).
[[nodiscard]] ResultadoDoSistema<void> renomear(const std::string& de, const std::string& para);
// Exchanges two existing paths in one atomic step (renameat2 RENAME_EXCHANGE on
// Linux; renamex_np RENAME_SWAP on the Mac).
[[nodiscard]] ResultadoDoSistema<void> trocar_caminhos(const std::string& a, const std::string& b);
// lstat: the entry's own status, links not followed.
[[nodiscard]] ResultadoDoSistema<struct stat> estado_sem_seguir(const std::string& caminho);
// stat: links followed.
[[nodiscard]] ResultadoDoSistema<struct stat> estado(const std::string& caminho);
// The content of a symbolic link.
[[nodiscard]] ResultadoDoSistema<std::string> ler_link(const std::string& caminho);
// unlink of a file or link.
[[nodiscard]] ResultadoDoSistema<void> remover_arquivo(const std::string& caminho);
// Removes a folder and everything in it, never following links (a link is
// removed itself), holding one descriptor at a time whatever the depth: a
// clean-up must not fail because a failure left the process none to spare. A
// missing path is not an error; the first failure stops the removal.
[[nodiscard]] ResultadoDoSistema<void> remover_tudo(const std::string& caminho);

// The test seam. Off unless a test calls `ligar`.
namespace costura {

enum class Chamada : std::uint8_t {
  criar,              // criar_exclusivo
  abrir,              // abrir_para_ler
  escrever,           // escrever_tudo
  ler,                // ler
  descarregar,        // descarregar
  permissoes,         // mudar_modo
  criar_pasta,        // criar_pasta
  criar_link,         // criar_link
  renomear,           // renomear
  trocar,             // trocar_caminhos
  estado,             // estado_sem_seguir, estado
  remover,            // remover_arquivo, remover_tudo
  ler_em,             // ler_em
  descarregar_pasta,  // descarregar_pasta
};
inline constexpr std::size_t quantas_chamadas = 14;

[[nodiscard]] const char* nome(Chamada c);

// Switches the seam on with zeroed counters, no programmed failure and no hook.
void ligar();
// Switches it off and forgets everything.
void desligar();
// The N-th call (counting from 1 since `ligar`) of `chamada` fails with `erro`.
// `tentativas` is how many attempts of that call fail: for a call that retries
// while interrupted, EINTR with 1 attempt is retried and then succeeds.
void programar_falha(Chamada chamada, std::uint64_t n, int erro, std::uint32_t tentativas = 1);
// Calls of a kind since `ligar`.
[[nodiscard]] std::uint64_t contagem(Chamada chamada);
// Calls of every kind since `ligar`.
[[nodiscard]] std::uint64_t contagem_total();
// Runs `gancho` after every call with its kind and the number of all calls so far
// (this one included). Plain function pointer: the hook may read the counts but
// must make no call of the seam. Hooks of calls made on several threads run one
// at a time, on the calling thread.
void apos_cada_chamada(void (*gancho)(Chamada chamada, std::uint64_t total));

}  // namespace costura

}  // namespace plataforma
