// The process list over /proc: every numeric entry is one process (threads are
// not listed there), and /proc/<id>/exe is a link to its executable.
#include "plataforma/processos.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace plataforma {

namespace {

// The process id an entry of /proc names, or 0 for any other entry.
std::int32_t id_da_entrada(const char* nome) {
  std::int64_t id = 0;
  if (*nome == '\0') return 0;
  for (const char* p = nome; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    id = id * 10 + (*p - '0');
    if (id > INT32_MAX) return 0;
  }
  return static_cast<std::int32_t>(id);
}

struct FecharPasta {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

int proc_listallpids(std::int32_t* ids, int tamanho_em_bytes) {
  std::unique_ptr<DIR, FecharPasta> pasta(opendir("/proc"));
  if (!pasta) return -1;
  const long capacidade = ids == nullptr ? 0 : (tamanho_em_bytes < 0 ? 0 : tamanho_em_bytes / 4);
  long contagem = 0;
  for (;;) {
    errno = 0;
    const dirent* entrada = readdir(pasta.get());
    if (entrada == nullptr) {
      if (errno != 0) return -1;
      break;
    }
    const std::int32_t id = id_da_entrada(entrada->d_name);
    if (id <= 0) continue;
    if (ids != nullptr) {
      if (contagem >= capacidade) break;
      ids[contagem] = id;
    }
    if (contagem == INT32_MAX) break;
    ++contagem;
  }
  return static_cast<int>(contagem);
}

int proc_pidpath(int id, char* caminho, std::uint32_t tamanho) {
  if (id <= 0 || caminho == nullptr || tamanho == 0) {
    errno = EINVAL;
    return 0;
  }
  const std::string link = "/proc/" + std::to_string(id) + "/exe";
  const ssize_t n = readlink(link.c_str(), caminho, tamanho);
  if (n <= 0) return 0;
  if (static_cast<std::uint32_t>(n) >= tamanho) {
    // readlink cuts silently; a cut path would name another file.
    errno = ENAMETOOLONG;
    return 0;
  }
  caminho[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace plataforma
