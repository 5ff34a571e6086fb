// Figures for the part download: wall time from the part request to the part
// checked on disk, through `baixar_partes`, beside a shell pipeline that fetches,
// stores and hashes the same bytes from the same URL.
#include <openssl/sha.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "agente.hpp"
#include "apoio/fabrica.hpp"
#include "apoio/zip.hpp"
#include "estado.hpp"
#include "instalar/instalar.hpp"
#include "instalar/ofertas.hpp"
#include "loja/requisicao.hpp"
#include "loja/sessao.hpp"
#include "loja_demo/loja_demo.hpp"
#include "pacote/locais.hpp"

namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

// Seconds elapsed on the steady clock since `desde`; only the curl pipeline is timed with it,
// since the download's end comes from the phase callback instead.
double segundos(Relogio::time_point desde) {
  return std::chrono::duration<double>(Relogio::now() - desde).count();
}

// Bytes that do not compress, the same on every run.
std::string dados(std::uint64_t tamanho) {
  // Starts as all zeros and is then filled eight bytes at a time; `tamanho` here is always `mib <<
  // 20`, a multiple of 8, so no zero tail remains.
  std::string s(tamanho, '\0');
  // A fixed seed gives the same part, and so the same digest in the manifest, on every run.
  std::mt19937_64 gerador(42);
  for (std::uint64_t i = 0; i + 8 <= tamanho; i += 8) {
    const std::uint64_t v = gerador();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

// Hashed once, before any round, to fill `sha256_da_parte`, which `baixar_partes` checks against
// the bytes it stores.
std::string hex_sha256(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return apoio::hex(d, sizeof d);
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // After sorting, the middle element; with an even count this is the upper of the two middles,
  // e.g. index 2 of 4 rounds.
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // `baixar_partes` ends by starting this program as the installer child: it is
  // not measured, so the child refuses at once.
  if (argc > 1 && std::strcmp(argv[1], "--tornavex-sistema") == 0) return 10;
  // The part size in MiB, 1024 by default; `strtoull` gives 0 for a non-numeric argument.
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path trabalho = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const int rodadas = argc > 3 ? std::atoi(argv[3]) : 3;

  std::string modelo = (trabalho / "tnv-download-XXXXXX").native();
  // `mkdtemp` rewrites the XXXXXX in place, so the template must be a writable buffer; everything
  // the benchmark creates lives under this root, removed at the end.
  const fs::path raiz = mkdtemp(modelo.data());
  // Set before the session and install locations are made, so anything they derive from HOME lands
  // under the temporary root.
  setenv("HOME", (raiz / "home").c_str(), 1);
  // The same CA file serves the agent and curl's `--cacert`, so both sides trust the same test
  // server.
  const fs::path ca = fs::path(TORNAVEX_APOIO_DIR) / "tls" / "ca.pem";

  std::printf("preparing a part of %llu MiB...\n", static_cast<unsigned long long>(mib));
  const std::string parte = dados(mib << 20);
  apoio::ManifestoDeTeste m = apoio::manifesto_valido();
  m.produto = "tornavex-vitrine";
  // Size and digest of the generated bytes go into the first component, so the download's check on
  // disk can pass.
  m.componentes[0].tamanho_da_parte = parte.size();
  m.componentes[0].sha256_da_parte = hex_sha256(parte);
  const auto oferta = apoio::oferta(m);
  auto verificado = app::verificar_pacote(
      m.produto, app::PacoteDaBiblioteca{oferta.versao, oferta.manifesto, oferta.assinatura});
  if (!verificado) {
    std::fprintf(stderr, "the benchmark's offer does not verify\n");
    return 1;
  }

  loja_demo::LojaDemo loja;
  const std::string download(32, 'b');
  // Every request under `/api/pacotes/` is answered with the part bytes, whatever the download id
  // and file name.
  loja.desviar("/api/pacotes/", loja_demo::com_corpo(200, parte, "application/octet-stream"), -1);
  auto agente = app::criar_agente(apoio::ler_arquivo(ca));
  if (!agente) return 1;
  auto estado = std::make_shared<app::Estado>(loja.url(), std::move(agente).valor());
  const std::string token = loja.token_de(loja_demo::conta_demo().email);
  // The session stored here authenticates `baixar_partes`; curl sends the same token in its Bearer
  // header.
  app::guardar_sessao(*estado, token);
  const auto locais = *pacote::locais_de_instalacao();
  const std::string arquivo = m.componentes[0].arquivo_da_parte;
  const std::string url = loja.url() + "/api/pacotes/" + download + "/" + arquivo;

  std::vector<double> nossos, referencia;
  for (int r = 0; r < rodadas; ++r) {
    const fs::path pasta = raiz / ("baixar-" + std::to_string(r));
    fs::create_directories(pasta);
    Relogio::time_point fim{};
    app::Ambiente ambiente;
    ambiente.estado = estado;
    // The `instalando` phase is reported after the part is stored and checked, so its time closes
    // the measured span; the installer child that follows refuses at once.
    ambiente.emitir_download = [&fim](const nlohmann::json& e) {
      if (e.value("fase", "") == "instalando") fim = Relogio::now();
    };
    const auto inicio = Relogio::now();
    auto baixado = app::baixar_partes(ambiente, *verificado, m.produto, download, pasta, locais);
    // A zero `fim` means the phase was never reached; if `baixado` is still a success the message
    // is empty.
    if (fim == Relogio::time_point{}) {
      std::fprintf(stderr, "download failed: %s\n", baixado ? "" : baixado.erro().c_str());
      return 1;
    }
    nossos.push_back(std::chrono::duration<double>(fim - inicio).count());
    fs::remove_all(pasta);

    const fs::path copia = raiz / "parte-curl";
    // curl fetches over TLS, tee stores the bytes and openssl hashes them, all three running at
    // once in one pipeline.
    const std::string comando = "curl -s --cacert '" + ca.native() +
                                "' -H 'authorization: Bearer " + token + "' '" + url + "' | tee '" +
                                copia.native() + "' | openssl dgst -sha256 >/dev/null";
    const auto antes = Relogio::now();
    if (std::system(comando.c_str()) != 0) {
      std::fprintf(stderr, "the reference pipeline failed\n");
      return 1;
    }
    // This figure also includes the shell's start, unlike `nossos`.
    referencia.push_back(segundos(antes));
    fs::remove(copia);
    std::printf("round %d: baixar_partes %.3f s, curl | tee | openssl %.3f s\n", r + 1,
                nossos.back(), referencia.back());
  }
  // Decimal megabytes: a 1024 MiB part is about 1073.7 MB.
  const double mb = static_cast<double>(parte.size()) / 1e6;
  const double n = mediana(nossos), c = mediana(referencia);
  std::printf("median of %d rounds, %llu MiB part over TLS on the loopback interface:\n", rodadas,
              static_cast<unsigned long long>(mib));
  std::printf("  baixar_partes (read, write, SHA-256): %.3f s, %.0f MB/s\n", n, mb / n);
  std::printf("  curl -s | tee | openssl dgst -sha256:  %.3f s, %.0f MB/s\n", c, mb / c);
  std::printf("  ratio: %.2fx the reference (goal: at most 1.0x)\n", n / c);
  fs::remove_all(raiz);
  return 0;
}
