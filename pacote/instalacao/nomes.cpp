// The unique suffix of temporary names, the record's time, and the small path
// helpers of the install transaction.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

#include "pacote/transacao.hpp"
#include "plataforma/arquivos.hpp"
#include "tornavex/hex.hpp"

namespace pacote {

namespace {

// Shared by every thread of the process; fetch_add gives each call of sufixo_unico a distinct
// value even when two calls read the same clock time.
std::atomic<std::uint64_t> contador_de_sufixos{0};

}  // namespace

// Joins the process id, the time in nanoseconds and the counter, each in hexadecimal, with hyphens
// between them; for example 1 second and 5 nanoseconds give 1000000005 nanoseconds before
// conversion.
std::string sufixo_de(std::uint32_t pid, std::int64_t segundos, std::uint32_t nanossegundos,
                      std::uint64_t contador) {
  // Widened to Natural128 before the multiply so seconds times 1,000,000,000 is not done in 64
  // bits; a negative time counts as 0.
  const tornavex::Natural128 nanos =
      segundos < 0 ? 0 : static_cast<tornavex::Natural128>(segundos) * 1000000000u + nanossegundos;
  return tornavex::hex_do_numero(pid) + "-" + tornavex::hex_do_numero(nanos) + "-" +
         tornavex::hex_do_numero(contador);
}

std::string sufixo_unico() {
  timespec agora{};
  clock_gettime(CLOCK_REALTIME, &agora);
  const std::uint64_t contador = contador_de_sufixos.fetch_add(1);
  return sufixo_de(static_cast<std::uint32_t>(getpid()), agora.tv_sec,
                   static_cast<std::uint32_t>(agora.tv_nsec), contador);
}

// UTC text in year-month-day T hour:minute:second Z form; a negative count is clamped to the
// epoch.
std::string hora_do_registro(std::int64_t segundos) {
  const std::time_t t = segundos < 0 ? 0 : static_cast<std::time_t>(segundos);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char texto[32];
  std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return texto;
}

// Only the permission bits (07777) reach the system call; a failure comes back as a system error.
Resultado<void> mudar_permissoes(const std::string& caminho, std::uint32_t modo) {
  if (auto r = plataforma::mudar_modo(caminho, static_cast<mode_t>(modo & 07777)); !r) {
    return do_sistema(r.erro());
  }
  return {};
}

// Linear scan with caminhos_iguais, so an empty list always gives false.
bool caminho_na_lista(std::string_view caminho, const std::vector<std::string>& lista) {
  for (const auto& item : lista) {
    if (caminhos_iguais(caminho, item)) return true;
  }
  return false;
}

}  // namespace pacote
