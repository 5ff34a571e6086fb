// Figures for the install transaction: wall time of `instalar_pacote` from parts
// already on disk, the part of it spent in the per-file full flush, and two
// reference command lines on the same parts in the same run.
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "instalacao/estado_instalado.hpp"
#include "instalacao/modo_sistema.hpp"
#include "pacote/assinatura.hpp"
#include "pacote/locais.hpp"
#include "pacote/transacao.hpp"
#include "plataforma/arquivos.hpp"

namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

// Seconds on the steady clock since `desde`, used for the install, the integrity check and each
// reference command.
double segundos(Relogio::time_point desde) {
  return std::chrono::duration<double>(Relogio::now() - desde).count();
}

struct ArquivoGerado {
  // A relative path, so the same string serves as the source path under the component folder, the
  // archive entry name and the manifest entry.
  std::string caminho;  // inside its component
  std::uint64_t tamanho;
};

struct ComponenteGerado {
  // Used both as the component's folder under `fonte` and as its `pasta` in the manifest.
  std::string pasta;
  pacote::Destino destino;
  std::vector<ArquivoGerado> arquivos;
};

struct Forma {
  // Printed in the first column and compared with the third argument that picks a single shape.
  const char* nome;
  std::vector<ComponenteGerado> componentes;
};

// One state shared by `pequenos` and `preencher`, so file sizes and contents depend on the order
// of those calls.
std::uint64_t estado_aleatorio = 0x9e3779b97f4a7c15ull;
// Three shift-and-xor steps update the shared state in place; the new state is also the returned
// value.
std::uint64_t aleatorio() {
  estado_aleatorio ^= estado_aleatorio << 13;
  estado_aleatorio ^= estado_aleatorio >> 7;
  estado_aleatorio ^= estado_aleatorio << 17;
  return estado_aleatorio;
}

// Many files of 4 to 64 KiB, 2000 per component (the archive limit).
Forma pequenos(std::uint64_t total) {
  Forma f{"pequenos", {}};
  std::uint64_t soma = 0;
  // Stops only once the sum reaches `total`, so the last file may overshoot it; at 1 GiB the mean
  // size of 34816 bytes gives about 30841 files in 16 components.
  for (int i = 0; soma < total; ++i) {
    // A new component every 2000 files, named B00.clap, B01.clap and so on.
    if (i % 2000 == 0) {
      char pasta[32];
      std::snprintf(pasta, sizeof pasta, "B%02d.clap", i / 2000);
      f.componentes.push_back({pasta, pacote::Destino::Clap, {}});
    }
    // From 4096 up to 4096 + 61440 = 65536 bytes, both ends included.
    const std::uint64_t tamanho = 4096 + aleatorio() % (60 * 1024 + 1);
    char caminho[64];
    // `i` runs across components, so names stay unique; 100 files share each directory d000, d001
    // and so on.
    std::snprintf(caminho, sizeof caminho, "Contents/Resources/d%03d/f%05d.bin", i / 100, i);
    f.componentes.back().arquivos.push_back({caminho, tamanho});
    soma += tamanho;
  }
  return f;
}

Forma grandes(std::uint64_t total) {
  // One component of destination Dados holding four files of `total / 4` each, 256 MiB apiece at 1
  // GiB.
  Forma f{"grandes", {{"bench", pacote::Destino::Dados, {}}}};
  for (int i = 0; i < 4; ++i) {
    f.componentes[0].arquivos.push_back({"f" + std::to_string(i) + ".bin", total / 4});
  }
  return f;
}

// Text-like bytes (16 letters): deflate gets about half of them back.
void preencher(std::vector<unsigned char>& b, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t r = aleatorio();
    // Only eight 4-bit groups of each value are used, giving bytes from 'a' to 'p'; `i + k < n`
    // stops a last group shorter than eight.
    for (std::size_t k = 0; k < 8 && i + k < n; ++k, r >>= 4) {
      b[i + k] = static_cast<unsigned char>('a' + (r & 0xF));
    }
  }
}

// Owns one EVP context for its lifetime; `hex` finalizes the digest, so it is called once, after
// every `mais`.
struct Sha {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  Sha() { EVP_DigestInit_ex(c, EVP_sha256(), nullptr); }
  ~Sha() { EVP_MD_CTX_free(c); }
  void mais(const void* p, std::size_t n) { EVP_DigestUpdate(c, p, n); }
  std::string hex() {
    pacote::Resumo r{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(c, r.data(), &n);
    return pacote::hex_do_resumo(r);
  }
};

std::string sha_do_arquivo(const fs::path& p, std::vector<unsigned char>& b) {
  Sha s;
  std::ifstream f(p, std::ios::binary);
  // A short last read ends the loop, but `gcount` still counts its bytes, so they are hashed.
  while (f) {
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    s.mais(b.data(), static_cast<std::size_t>(f.gcount()));
  }
  return s.hex();
}

// Writes the files of the shape under `fonte` and gives the manifest's entries.
std::vector<std::vector<pacote::ArquivoDoPacote>> gerar_fonte(const Forma& forma,
                                                              const fs::path& fonte) {
  // One 1 MiB buffer reused for each file; the bytes are hashed in the same pass that writes them,
  // so the manifest digest matches the disk without reading it back.
  std::vector<unsigned char> b(1 << 20);
  std::vector<std::vector<pacote::ArquivoDoPacote>> saida;
  for (const auto& c : forma.componentes) {
    auto& lista = saida.emplace_back();
    for (const auto& a : c.arquivos) {
      const fs::path p = fonte / c.pasta / a.caminho;
      fs::create_directories(p.parent_path());
      std::ofstream f(p, std::ios::binary);
      Sha s;
      for (std::uint64_t feito = 0; feito < a.tamanho;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), a.tamanho - feito));
        preencher(b, n);
        s.mais(b.data(), n);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(n));
        feito += n;
      }
      // Mode 0644, the same mode the archive entries carry in `gerar_partes`.
      lista.push_back({a.caminho, a.tamanho, s.hex(), 0644u, std::nullopt});
    }
  }
  return saida;
}

pacote::Manifesto gerar_partes(const Forma& forma, const fs::path& fonte,
                               const std::vector<std::vector<pacote::ArquivoDoPacote>>& arquivos,
                               const fs::path& partes, bool comprimir) {
  fs::create_directories(partes);
  std::vector<unsigned char> b(1 << 20);
  pacote::Manifesto m;
  m.formato = "tornavex-pacote/3";
  m.produto = "bench";
  m.versao = "1";
  m.plataforma = "macos-arm64";
  m.nome = "Bench";
  for (std::size_t i = 0; i < forma.componentes.size(); ++i) {
    const auto& c = forma.componentes[i];
    pacote::Componente comp;
    comp.id = "c" + std::to_string(i);
    comp.nome = c.pasta;
    comp.destino = c.destino;
    comp.pasta = c.pasta;
    comp.arquivos = arquivos[i];
    // One archive per component, named after its id: c0.zip, c1.zip and so on.
    comp.parte.arquivo = comp.id + ".zip";
    const fs::path zip = partes / comp.parte.arquivo;
    int erro = 0;
    zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    for (const auto& a : c.arquivos) {
      // The source reads the file when the archive is written out at `zip_close`, not here.
      zip_source_t* s = zip_source_file(z, (fonte / c.pasta / a.caminho).c_str(), 0, -1);
      const auto idx = static_cast<zip_uint64_t>(zip_file_add(z, a.caminho.c_str(), s, 0));
      zip_set_file_compression(z, idx, comprimir ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
      // The Unix mode 0100644 (a regular file, rw-r--r--) goes in the upper 16 bits, where zip
      // keeps Unix attributes.
      zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, 0100644u << 16);
    }
    // The archive is written at close, so this is where a failure shows; it ends the whole
    // program.
    if (zip_close(z) != 0) {
      std::fprintf(stderr, "zip: %s\n", zip_strerror(z));
      std::exit(1);
    }
    // Size and digest describe the finished archive, as the manifest's part entry requires.
    comp.parte.tamanho = fs::file_size(zip);
    comp.parte.sha256 = sha_do_arquivo(zip, b);
    m.componentes.push_back(std::move(comp));
  }
  return m;
}

// Time spent in the full flush: from the end of the call before it (the last
// write of the file) to the end of the flush itself.
Relogio::time_point ultima_chamada;
// Both are reset in `main` before each install.
double tempo_de_descarga = 0;
std::uint64_t descargas = 0;
// The proof of the parts and archives: from the start to the creation of the
// first installed file (the lock file is the first file created).
Relogio::time_point inicio;
double tempo_de_verificacao = 0;
std::uint64_t criados = 0;

// Runs after each call the seam records; a flush adds the time since the previous call ended, e.g.
// a write ending at 1.00 s and a flush ending at 1.03 s add 0.03 s.
void medir(plataforma::costura::Chamada c, std::uint64_t) {
  const auto agora = Relogio::now();
  if (c == plataforma::costura::Chamada::descarregar) {
    tempo_de_descarga += std::chrono::duration<double>(agora - ultima_chamada).count();
    ++descargas;
  }
  // `++criados` is evaluated only for a `criar` call; the second creation follows the lock file,
  // so the span from `inicio` covers the proof of the parts.
  if (c == plataforma::costura::Chamada::criar && ++criados == 2) {
    tempo_de_verificacao = std::chrono::duration<double>(agora - inicio).count();
  }
  // Updated after every call, so the next flush interval starts at the latest call.
  ultima_chamada = agora;
}

// The integrity check of the report on an installed record, and eight
// `openssl dgst -sha256` processes sharing its files, each on a cold start of the
// same warm page cache.
struct Integridade {
  double nossa = 0, openssl = 0;
};

// Declared here because `medir_integridade` uses it before its definition.
double rodar(const std::string& comando);

Integridade medir_integridade(const pacote::Registro& registro) {
  Integridade r;
  const auto t = Relogio::now();
  if (!app::registro_inteiro(registro)) {
    std::fprintf(stderr, "registro_inteiro: falso\n");
    std::exit(1);
  }
  r.nossa = segundos(t);
  // The process id in the name keeps runs at the same time from sharing the list.
  const fs::path lista =
      fs::temp_directory_path() / ("tornavex-bench-lista-" + std::to_string(getpid()));
  {
    std::ofstream f(lista, std::ios::binary);
    // NUL separators, read by `xargs -0`, keep paths with spaces or newlines whole.
    for (const auto& a : registro.arquivos) f << a.caminho << '\0';
  }
  // The +1 makes eight batches cover every file: 30841 files give 3856 per process, and 8 × 3856 =
  // 30848.
  const std::size_t por_processo = registro.arquivos.size() / 8 + 1;
  const std::string comando = "xargs -0 -P 8 -n " + std::to_string(por_processo) +
                              " openssl dgst -sha256 <'" + lista.string() + "' >/dev/null";
  r.openssl = rodar(comando);
  fs::remove(lista);
  return r;
}

double rodar(const std::string& comando) {
  ::sync();
  const auto t = Relogio::now();
  if (std::system(comando.c_str()) != 0) {
    std::fprintf(stderr, "falhou: %s\n", comando.c_str());
    std::exit(1);
  }
  return segundos(t);
}

}  // namespace

int main(int argc, char** argv) {
  app::preparar_processo_do_instalador();  // as the installer child does
  // `stoull` throws on a non-numeric argument.
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const fs::path base = argc > 2 ? argv[2] : "/tmp";
  const fs::path trabalho = base / ("tornavex-bench-" + std::to_string(getpid()));
  // Empty runs both shapes.
  const std::string so = argc > 3 ? argv[3] : "";  // "pequenos" or "grandes" alone
  const std::uint64_t total = mib << 20;

  std::printf("%-13s %-10s %7s %6s %9s %13s %11s %9s %9s %8s %8s %12s %12s %8s\n", "forma",
              "partes", "arquivos", "MiB", "nosso(s)", "verificar(s)", "descarga(s)", "ref1(s)",
              "ref2(s)", "/ref1", "/ref2", "inteiro(s)", "8openssl(s)", "/8ossl");
  // Both shapes are built before the filter, so the sizes in `pequenos` do not depend on the third
  // argument.
  for (const Forma& forma : {pequenos(total), grandes(total)}) {
    if (!so.empty() && so != forma.nome) continue;
    const fs::path fonte = trabalho / "fonte";
    // Source files are written once per shape and reused for both the stored and the deflated
    // parts.
    const auto arquivos = gerar_fonte(forma, fonte);
    std::uint64_t n = 0, bytes = 0;
    for (const auto& c : forma.componentes) {
      n += c.arquivos.size();
      for (const auto& a : c.arquivos) bytes += a.tamanho;
    }
    for (bool comprimir : {false, true}) {
      const fs::path partes = trabalho / "partes";
      const auto m = gerar_partes(forma, fonte, arquivos, partes, comprimir);

      const fs::path casa = trabalho / "casa";
      fs::create_directories(casa);
      // A fresh HOME for each pass, set before `locais_de_instalacao`, so the install lands under
      // `casa`, which is removed after the integrity check.
      setenv("HOME", casa.c_str(), 1);
      const auto locais = pacote::locais_de_instalacao();
      ::sync();
      tempo_de_descarga = 0;
      descargas = 0;
      tempo_de_verificacao = 0;
      criados = 0;
      plataforma::costura::ligar();
      plataforma::costura::apos_cada_chamada(medir);
      // Starting at now gives the first flush interval a defined start.
      ultima_chamada = Relogio::now();
      const auto t = Relogio::now();
      inicio = t;
      auto r = pacote::instalar_pacote(m, partes.string(), *locais);
      const double nosso = segundos(t);
      plataforma::costura::desligar();
      // Checked only after `desligar`, so the seam is off even when the install fails.
      if (!r) {
        std::fprintf(stderr, "instalar_pacote: %s\n", r.erro().mensagem.c_str());
        return 1;
      }
      // Run while the installed files still exist, before `casa` is removed.
      const Integridade integridade = medir_integridade(*r);
      fs::remove_all(casa);

      // Each reference hashes every part, extracts each into `destino` and ends with `sync`, so
      // its time includes writing the data to disk.
      std::string lista, ref1 = "sha256sum", ref2 = "openssl dgst -sha256";
      for (const auto& c : m.componentes) lista += " '" + (partes / c.parte.arquivo).string() + "'";
      ref1 += lista + " >/dev/null";
      ref2 += lista + " >/dev/null";
      const fs::path destino = trabalho / "destino";
      for (const auto& c : m.componentes) {
        const auto zip = "'" + (partes / c.parte.arquivo).string() + "'";
        const auto dir = "'" + (destino / c.pasta).string() + "'";
        ref1 += " && mkdir -p " + dir + " && unzip -q " + zip + " -d " + dir;
        ref2 += " && mkdir -p " + dir + " && bsdtar -xf " + zip + " -C " + dir;
      }
      ref1 += " && sync";
      ref2 += " && sync";
      const double t1 = rodar(ref1);
      // `destino` is emptied between the two references so each extracts into a new tree.
      fs::remove_all(destino);
      const double t2 = rodar(ref2);
      fs::remove_all(destino);
      fs::remove_all(partes);

      // `bytes >> 20` truncates to whole MiB.
      std::printf(
          "%-13s %-10s %7llu %6llu %9.2f %13.2f %11.2f %9.2f %9.2f %8.2f %8.2f %12.2f %12.2f "
          "%8.2f\n",
          forma.nome, comprimir ? "deflate" : "armazenado", static_cast<unsigned long long>(n),
          static_cast<unsigned long long>(bytes >> 20), nosso, tempo_de_verificacao,
          tempo_de_descarga, t1, t2, nosso / t1, nosso / t2, integridade.nossa, integridade.openssl,
          integridade.nossa / integridade.openssl);
      // Each row appears as soon as it is measured, even when output goes to a pipe.
      std::fflush(stdout);
    }
    fs::remove_all(fonte);
  }
  fs::remove_all(trabalho);
  return 0;
}
