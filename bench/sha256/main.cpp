// Prints how fast sha256_hex and the streaming digest hash 1 GiB, beside
// `openssl dgst -sha256` on the same bytes in a temporary file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pacote/assinatura.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// Every method runs this many times, and `medir` keeps the fastest.
constexpr int kRodadas = 3;

struct Medida {
  double segundos = 0;
  std::string resumo;
};

// The best of a few runs: the figure of interest is the hashing speed, not the
// noise of a shared machine.
Medida medir(const std::function<std::string()>& tarefa) {
  // The very large start makes the first run always replace it.
  Medida melhor{1e30, {}};
  for (int i = 0; i < kRodadas; ++i) {
    const auto inicio = std::chrono::steady_clock::now();
    std::string resumo = tarefa();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - inicio;
    // The digest of the fastest run is kept; all three runs hash the same bytes.
    if (d.count() < melhor.segundos) melhor = {d.count(), std::move(resumo)};
  }
  return melhor;
}

// Streams the file through `pacote::Sha256` in 1 MiB reads; a failed open or read gives "erro",
// which cannot match the other digests, so the run exits 1.
std::string por_arquivo_em_pedacos(const std::string& caminho) {
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "erro";
  std::vector<char> buffer(kMiB);
  pacote::Sha256 sha;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      ::close(fd);
      return "erro";
    }
    if (n == 0) break;
    sha.acrescentar(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return pacote::hex_do_resumo(sha.concluir());
}

std::string pelo_comando(const std::string& caminho) {
  // With `-r` the digest comes first on the line, so its first 64 characters are the hex digest.
  const std::string comando = "openssl dgst -sha256 -r '" + caminho + "'";
  FILE* saida = ::popen(comando.c_str(), "r");
  if (saida == nullptr) return "erro";
  char linha[256] = {};
  const bool leu = std::fgets(linha, sizeof linha, saida) != nullptr;
  // A nonzero status from `pclose` means the command failed; no line read is treated alike.
  if (::pclose(saida) != 0 || !leu) return "erro";
  return std::string(linha).substr(0, 64);
}

void imprimir(const char* nome, const Medida& m, std::size_t bytes, double base) {
  // Decimal GB per second; a zero `base` marks the openssl row itself, shown as 1.00x.
  const double gbs = static_cast<double>(bytes) / m.segundos / 1e9;
  std::printf("%-34s %8.3f s %8.3f GB/s %6.2fx  %s\n", nome, m.segundos, gbs,
              base > 0 ? gbs / base : 1.0, m.resumo.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  // At least 1 MiB even when the argument is 0 or not a number.
  const std::size_t bytes = std::max<std::size_t>(mib, 1) * kMiB;

  std::string dados(bytes, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (std::size_t i = 0; i + 8 <= dados.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::copy_n(reinterpret_cast<const char*>(&x), 8, dados.data() + i);
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string caminho =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench-sha256-XXXXXX";
  // `mkstemp` rewrites the XXXXXX in `caminho` and creates and opens the file.
  const int fd = ::mkstemp(caminho.data());
  if (fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  for (std::size_t feito = 0; feito < dados.size();) {
    // `write` may write fewer bytes than asked, so the loop resumes at `feito`.
    const ssize_t n = ::write(fd, dados.data() + feito, dados.size() - feito);
    if (n <= 0) {
      std::perror("write");
      ::close(fd);
      ::unlink(caminho.c_str());
      return 1;
    }
    feito += static_cast<std::size_t>(n);
  }
  ::close(fd);

  // Other work on the machine slows every figure alike; the load says how much
  // to trust them.
  double carga = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    // The first field of /proc/loadavg is the one-minute load average.
    if (std::fscanf(f, "%lf", &carga) != 1) carga = 0;
    std::fclose(f);
  }
  std::printf("SHA-256 over %zu MiB (best of %d runs, load average %.2f)\n", mib, kRodadas, carga);
  const Medida comando = medir([&] { return pelo_comando(caminho); });
  const Medida memoria = medir([&] { return pacote::sha256_hex(dados); });
  const Medida pedacos = medir([&] { return por_arquivo_em_pedacos(caminho); });
  ::unlink(caminho.c_str());

  // openssl's throughput is the base, so a ratio above 1 is faster than openssl.
  const double base = static_cast<double>(bytes) / comando.segundos / 1e9;
  imprimir("openssl dgst -sha256 (file)", comando, bytes, 0);
  imprimir("sha256_hex (in memory)", memoria, bytes, base);
  imprimir("Sha256, 1 MiB reads of the file", pedacos, bytes, base);

  // The exit status is 1 unless all three digests agree.
  const bool iguais = memoria.resumo == comando.resumo && pedacos.resumo == comando.resumo;
  if (!iguais) std::printf("digests differ\n");
  return iguais ? 0 : 1;
}
