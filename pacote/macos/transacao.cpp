#include "pacote/transacao.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "pacote/assinatura.hpp"
#include "pacote/caminhos.hpp"
#include "plataforma/arquivos.hpp"
#include "tornavex/utf8.hpp"

namespace pacote {

namespace {

using plataforma::ErroDoSistema;

constexpr std::size_t tamanho_do_buffer = 1048576;

// An entry longer than this is read ahead on a thread of its own (see
// `resumir_entrada`); shorter ones are not worth the hand-over.
constexpr std::uint64_t leitura_antecipada_a_partir_de = 4 * tamanho_do_buffer;

// One buffer of `tamanho_do_buffer` bytes, left uninitialised: its pages are
// touched only by what is read into them, since touching fresh memory costs
// more than the copy itself.
class Buffer {
 public:
  Buffer() : p_(new unsigned char[tamanho_do_buffer]) {}
  [[nodiscard]] unsigned char* data() const { return p_.get(); }
  [[nodiscard]] static std::size_t size() { return tamanho_do_buffer; }

 private:
  std::unique_ptr<unsigned char[]> p_;
};

// The buffers of one transaction, allocated once and reused by every pass. The
// first is the buffer of every pass; the others let a long entry be read ahead of
// the hash and the write of the chunk before.
struct Buffers {
  static constexpr std::size_t quantos = 4;
  std::array<Buffer, quantos> b;
  Buffer& primeiro() { return b[0]; }
};

tornavex::Falha<ErroDoPacote> do_sistema(const ErroDoSistema& e) { return erro(3, e.texto); }

// --- SHA-256 over a bounded stream ---------------------------------------------

struct Contexto {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

struct Passagem {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Reads at most `permitido` bytes through `buffer`, one read of at most the buffer
// at a time, hashing each chunk and handing it to `destino` (when given) before
// the next read. Ends at a read of 0 bytes or when the allowance is used up, so a
// stream longer than expected is caught without reading it whole.
Resultado<Passagem> resumir(
    const Buffer& buffer, std::uint64_t permitido,
    const std::function<Resultado<std::size_t>(unsigned char*, std::size_t)>& ler,
    const std::function<Resultado<void>(const unsigned char*, std::size_t)>& destino) {
  std::unique_ptr<EVP_MD_CTX, Contexto> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return erro(3, "SHA-256 indisponível");
  }
  Passagem p;
  while (permitido > 0) {
    const auto pedir = static_cast<std::size_t>(std::min<std::uint64_t>(permitido, buffer.size()));
    auto n = ler(buffer.data(), pedir);
    if (!n) return tornavex::falha(std::move(n).erro());
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
    if (destino) {
      if (auto r = destino(buffer.data(), *n); !r) return tornavex::falha(std::move(r).erro());
    }
    p.bytes += *n;
    permitido -= *n;
  }
  Resumo resumo{};
  unsigned int tamanho = 0;
  EVP_DigestFinal_ex(ctx.get(), resumo.data(), &tamanho);
  p.sha256 = hex_do_resumo(resumo);
  return p;
}

// --- ZIP ---------------------------------------------------------------------

struct FecharZip {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, FecharZip>;

struct FecharEntrada {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Entrada = std::unique_ptr<zip_file_t, FecharEntrada>;

std::string texto_do_zip(int codigo) {
  zip_error_t e;
  zip_error_init_with_code(&e, codigo);
  std::string t = zip_error_strerror(&e);
  zip_error_fini(&e);
  return t;
}

std::string texto_da_entrada(zip_file_t* f) { return zip_error_strerror(zip_file_get_error(f)); }

Resultado<std::size_t> ler_entrada(zip_file_t* f, unsigned char* p, std::size_t n) {
  const zip_int64_t lidos = zip_fread(f, p, n);
  if (lidos < 0) return erro(3, texto_da_entrada(f));
  return static_cast<std::size_t>(lidos);
}

// The digest pass of `resumir` over an entry's content, with the same reads (each
// of at most one buffer, within the allowance, ending at a read of 0 bytes) and
// the same outcome on every road. A long entry is read ahead: a thread of its own
// inflates and checks the next chunks into the spare buffers while this one
// hashes and hands on the chunk before. Chunks reach `destino` in order, and a
// read error is reported after every chunk read before it, as without the
// thread. Only that thread touches the entry (and its archive) until it is joined.
Resultado<Passagem> resumir_entrada(
    Buffers& buffers, zip_file_t* f, std::uint64_t permitido,
    const std::function<Resultado<void>(const unsigned char*, std::size_t)>& destino) {
  if (permitido <= leitura_antecipada_a_partir_de) {
    return resumir(
        buffers.primeiro(), permitido,
        [&](unsigned char* p, std::size_t n) { return ler_entrada(f, p, n); }, destino);
  }

  struct Fila {
    std::mutex m;
    std::condition_variable cv;
    std::array<std::size_t, Buffers::quantos> tamanhos{};
    std::uint64_t produzidos = 0, consumidos = 0;
    bool fim = false, parar = false;
    std::optional<std::string> falha_de_leitura;
  } fila;

  auto produzir = [&] {
    std::uint64_t resta = permitido;
    for (;;) {
      std::size_t vez = 0;
      {
        std::unique_lock<std::mutex> l(fila.m);
        fila.cv.wait(
            l, [&] { return fila.parar || fila.produzidos - fila.consumidos < Buffers::quantos; });
        if (fila.parar || resta == 0) break;
        vez = static_cast<std::size_t>(fila.produzidos % Buffers::quantos);
      }
      const auto pedir =
          static_cast<std::size_t>(std::min<std::uint64_t>(resta, tamanho_do_buffer));
      const zip_int64_t lidos = zip_fread(f, buffers.b[vez].data(), pedir);
      std::lock_guard<std::mutex> l(fila.m);
      if (lidos < 0) {
        fila.falha_de_leitura = texto_da_entrada(f);
        break;
      }
      if (lidos == 0) break;
      fila.tamanhos[vez] = static_cast<std::size_t>(lidos);
      ++fila.produzidos;
      resta -= static_cast<std::uint64_t>(lidos);
      fila.cv.notify_all();
    }
    std::lock_guard<std::mutex> l(fila.m);
    fila.fim = true;
    fila.cv.notify_all();
  };

  struct Leitor {
    Fila& fila;
    std::thread t;
    ~Leitor() {
      {
        std::lock_guard<std::mutex> l(fila.m);
        fila.parar = true;
        fila.cv.notify_all();
      }
      if (t.joinable()) t.join();
    }
  } leitor{fila, {}};
  try {
    leitor.t = std::thread(produzir);
  } catch (const std::system_error&) {
    // No thread to be had: read in turn.
    return resumir(
        buffers.primeiro(), permitido,
        [&](unsigned char* p, std::size_t n) { return ler_entrada(f, p, n); }, destino);
  }

  std::unique_ptr<EVP_MD_CTX, Contexto> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return erro(3, "SHA-256 indisponível");
  }
  Passagem p;
  for (;;) {
    std::size_t vez = 0, n = 0;
    {
      std::unique_lock<std::mutex> l(fila.m);
      fila.cv.wait(l, [&] { return fila.fim || fila.produzidos > fila.consumidos; });
      if (fila.produzidos == fila.consumidos) {
        if (fila.falha_de_leitura) return erro(3, *fila.falha_de_leitura);
        break;
      }
      vez = static_cast<std::size_t>(fila.consumidos % Buffers::quantos);
      n = fila.tamanhos[vez];
    }
    const unsigned char* dados = buffers.b[vez].data();
    EVP_DigestUpdate(ctx.get(), dados, n);
    if (destino) {
      if (auto r = destino(dados, n); !r) return tornavex::falha(std::move(r).erro());
    }
    p.bytes += n;
    std::lock_guard<std::mutex> l(fila.m);
    ++fila.consumidos;
    fila.cv.notify_all();
  }
  Resumo resumo{};
  unsigned int tamanho = 0;
  EVP_DigestFinal_ex(ctx.get(), resumo.data(), &tamanho);
  p.sha256 = hex_do_resumo(resumo);
  return p;
}

// --- entry names as stored -------------------------------------------------------

// The ZIP library shows a NUL byte of a stored name as a space, so a name that
// holds a space is looked up in the central directory itself.

std::uint64_t le_lsb(std::string_view b, std::size_t i, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = n; k > 0; --k) v = (v << 8) | static_cast<unsigned char>(b[i + k - 1]);
  return v;
}

// `n` bytes of the part file from `inicio`, or none when they cannot all be read.
std::optional<std::string> trecho_da_parte(int fd, std::uint64_t inicio, std::uint64_t n) {
  std::string s(static_cast<std::size_t>(n), '\0');
  std::size_t lidos = 0;
  while (lidos < s.size()) {
    const ssize_t r =
        ::pread(fd, s.data() + lidos, s.size() - lidos, static_cast<off_t>(inicio + lidos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    lidos += static_cast<std::size_t>(r);
  }
  return s;
}

// The stored names of a central directory of `entradas` entries, or none when its
// records do not fit in it.
std::optional<std::vector<std::string>> nomes_do_diretorio(std::string_view d,
                                                           std::uint64_t entradas) {
  std::vector<std::string> nomes;
  std::size_t i = 0;
  for (std::uint64_t k = 0; k < entradas; ++k) {
    if (d.size() - i < 46 || le_lsb(d, i, 4) != 0x02014b50) return std::nullopt;
    const std::size_t nome = le_lsb(d, i + 28, 2);
    const std::size_t resto = nome + le_lsb(d, i + 30, 2) + le_lsb(d, i + 32, 2);
    if (d.size() - i - 46 < resto) return std::nullopt;
    nomes.emplace_back(d.substr(i + 46, nome));
    i += 46 + resto;
  }
  return nomes;
}

// The stored name of every entry of the open archive, in directory order. Each
// end-of-directory record in the archive's last 65,557 bytes, from the end, is
// tried (through its 64-bit record when one precedes it); the directory taken
// is the first whose names are the library's once each NUL byte reads as a
// space. None when no directory agrees with the library.
std::optional<std::vector<std::string>> nomes_guardados(int fd, std::uint64_t tamanho, zip_t* zip) {
  const std::uint64_t entradas = static_cast<std::uint64_t>(zip_get_num_entries(zip, 0));
  const std::uint64_t inicio_da_cauda = tamanho > 65557 ? tamanho - 65557 : 0;
  const auto cauda = trecho_da_parte(fd, inicio_da_cauda, tamanho - inicio_da_cauda);
  if (!cauda || cauda->size() < 22) return std::nullopt;
  for (std::size_t fim = cauda->size() - 22 + 1; fim-- > 0;) {
    if (le_lsb(*cauda, fim, 4) != 0x06054b50) continue;
    std::uint64_t quantas = le_lsb(*cauda, fim + 10, 2);
    std::uint64_t bytes = le_lsb(*cauda, fim + 12, 4);
    std::uint64_t inicio = le_lsb(*cauda, fim + 16, 4);
    if (fim >= 20 && le_lsb(*cauda, fim - 20, 4) == 0x07064b50) {
      const auto registro = trecho_da_parte(fd, le_lsb(*cauda, fim - 12, 8), 56);
      if (!registro || le_lsb(*registro, 0, 4) != 0x06064b50) continue;
      quantas = le_lsb(*registro, 32, 8);
      bytes = le_lsb(*registro, 40, 8);
      inicio = le_lsb(*registro, 48, 8);
    }
    if (quantas != entradas || inicio > tamanho || bytes > tamanho - inicio) continue;
    const auto diretorio = trecho_da_parte(fd, inicio, bytes);
    if (!diretorio) continue;
    auto nomes = nomes_do_diretorio(*diretorio, quantas);
    bool concordam = nomes.has_value();
    for (std::uint64_t k = 0; concordam && k < entradas; ++k) {
      std::string como_mostrado = (*nomes)[k];
      std::replace(como_mostrado.begin(), como_mostrado.end(), '\0', ' ');
      const char* mostrado = zip_get_name(zip, k, ZIP_FL_ENC_RAW);
      concordam = mostrado != nullptr && como_mostrado == mostrado;
    }
    if (concordam) return nomes;
  }
  return std::nullopt;
}

// `decodificado`, the library's reading of the stored name `guardado` from code
// page 437 (one character per byte), with each NUL byte it showed as a space put
// back.
std::string com_nulos_de_volta(std::string_view decodificado, std::string_view guardado) {
  std::string nome;
  std::size_t i = 0;
  for (const char byte : guardado) {
    if (i >= decodificado.size()) break;
    const auto c = static_cast<unsigned char>(decodificado[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (byte == '\0') {
      nome.push_back('\0');
    } else {
      nome.append(decodificado.substr(i, n));
    }
    i += n;
  }
  return nome;
}

// --- entries verified side by side -------------------------------------------

// A read-only view of a part file, so that other threads can read the archive
// through archives of their own without sharing the file's offset.
class Mapa {
 public:
  Mapa(int fd, std::uint64_t tamanho) : n_(static_cast<std::size_t>(tamanho)) {
    if (n_ > 0) p_ = ::mmap(nullptr, n_, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ~Mapa() {
    if (p_ != MAP_FAILED) ::munmap(p_, n_);
  }
  Mapa(const Mapa&) = delete;
  Mapa& operator=(const Mapa&) = delete;
  [[nodiscard]] bool valido() const { return p_ != MAP_FAILED; }
  [[nodiscard]] Zip abrir() const {
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* fonte = zip_source_buffer_create(p_, n_, 0, &e);
    zip_t* z = fonte != nullptr ? zip_open_from_source(fonte, ZIP_RDONLY, &e) : nullptr;
    if (z == nullptr && fonte != nullptr) zip_source_free(fonte);
    zip_error_fini(&e);
    return Zip(z);
  }

 private:
  void* p_ = MAP_FAILED;
  std::size_t n_;
};

// Up to `em_voo` batches of a component's entries (one long entry, or short ones
// adding up to a few buffers) are inflated and hashed at once, each on a thread
// of its own with a slot of its own (buffers and the archive opened again
// through the part's view). The slots are made on first use and kept for the
// whole transaction.
struct Vaga {
  Buffers buffers;
  Zip zip;
};

struct Vagas {
  static constexpr std::size_t em_voo = 4;
  std::array<std::unique_ptr<Vaga>, em_voo> v;
  std::uint64_t lancadas = 0;
  Vaga& proxima() {
    auto& vaga = v[lancadas++ % em_voo];
    if (!vaga) vaga = std::make_unique<Vaga>();
    return *vaga;
  }
};

// The entries whose content a slot checks, in entry order, and how far it got:
// `feitos` entries passed, then either the failure of the next one or (when the
// slot could not open it) the rest is left to be read here as before.
struct Item {
  const ArquivoDoPacote* arquivo;
  zip_uint64_t indice;
};
struct Conferencia {
  std::size_t feitos = 0;
  Resultado<void> resultado{};
};

// --- verification of one component's part and archive ---------------------------

Resultado<void> conteudo_confere(Resultado<Passagem> conteudo, const ArquivoDoPacote& arquivo) {
  if (!conteudo) return tornavex::falha(std::move(conteudo).erro());
  if (conteudo->bytes != arquivo.tamanho || conteudo->sha256 != arquivo.sha256) {
    return erro(1, "conteúdo do ZIP difere do manifesto");
  }
  return {};
}

Resultado<Zip> verificar_componente(const Componente& componente, const std::string& pasta,
                                    Buffers& buffers, Vagas& vagas) {
  const Parte& parte = componente.parte;
  auto aberto = plataforma::abrir_para_ler(juntar(pasta, parte.arquivo));
  if (!aberto) return do_sistema(aberto.erro());
  plataforma::Descritor fd = std::move(*aberto);
  auto tamanho = plataforma::tamanho_aberto(fd.fd());
  if (!tamanho) return do_sistema(tamanho.erro());
  if (*tamanho != parte.tamanho) return erro(1, "tamanho da parte não confere");

  auto passagem = resumir(
      buffers.primeiro(), parte.tamanho + 1,
      [&](unsigned char* p, std::size_t n) -> Resultado<std::size_t> {
        auto r = plataforma::ler(fd.fd(), p, n);
        if (!r) return do_sistema(r.erro());
        return *r;
      },
      nullptr);
  if (!passagem) return tornavex::falha(std::move(passagem).erro());
  if (passagem->bytes != parte.tamanho || passagem->sha256 != parte.sha256) {
    return erro(1, "parte não confere com o manifesto assinado");
  }
  if (auto r = plataforma::voltar_ao_inicio(fd.fd()); !r) return do_sistema(r.erro());

  // Mapped while the descriptor is ours: the reader takes it over (and may close it).
  const Mapa mapa(fd.fd(), parte.tamanho);
  // A descriptor of our own for reading stored names (`nomes_guardados`): the
  // reader closes the one it takes over.
  const plataforma::Descritor copia(fcntl(fd.fd(), F_DUPFD_CLOEXEC, 0));
  if (!copia.aberto()) return erro(3, plataforma::texto_do_erro(errno));
  int codigo = 0;
  Zip zip(zip_fdopen(fd.fd(), 0, &codigo));
  if (!zip) return erro(1, texto_do_zip(codigo));
  fd.soltar();  // the archive owns the part file now

  const zip_int64_t entradas = zip_get_num_entries(zip.get(), 0);
  if (entradas < 0) return erro(1, zip_strerror(zip.get()));
  if (entradas > 2000) return erro(1, "ZIP Mac com entradas demais");

  std::unordered_map<std::string_view, const ArquivoDoPacote*> por_caminho;
  for (const auto& a : componente.arquivos) por_caminho.emplace(a.caminho, &a);
  std::unordered_set<std::string> vistos;
  // Read at the first name that shows a space, the only mark the library leaves
  // where it altered a stored name.
  bool guardados_lidos = false;
  std::optional<std::vector<std::string>> guardados;

  // Every check of one entry, in order. A file's content is left to a slot (the
  // entry's file is given back) when the part could be viewed; else it is read
  // here (none, as for a folder entry).
  auto conferir_entrada = [&](zip_uint64_t indice) -> Resultado<const ArquivoDoPacote*> {
    Entrada entrada(zip_fopen_index(zip.get(), indice, 0));
    if (!entrada) return erro(1, zip_strerror(zip.get()));

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), indice, ZIP_FL_ENC_RAW, &st) != 0) {
      return erro(1, zip_strerror(zip.get()));
    }
    const char* cru = zip_get_name(zip.get(), indice, ZIP_FL_ENC_RAW);
    std::string nome = cru != nullptr ? cru : "";
    if (nome.find(' ') != std::string::npos) {
      if (!guardados_lidos) guardados = nomes_guardados(copia.fd(), parte.tamanho, zip.get());
      guardados_lidos = true;
      if (!guardados) return erro(1, "nome ZIP inválido");
      nome = (*guardados)[indice];
    }
    if (!tornavex::utf8_valido(nome)) {
      // Names that are not UTF-8 are code page 437, as the ZIP format defines.
      const char* decodificado = zip_get_name(zip.get(), indice, ZIP_FL_ENC_STRICT);
      if (decodificado == nullptr) return erro(1, "nome ZIP inválido");
      nome = nome.find('\0') == std::string::npos ? std::string(decodificado)
                                                  : com_nulos_de_volta(decodificado, nome);
    }

    std::string_view aparado(nome);
    while (!aparado.empty() && aparado.back() == '/') aparado.remove_suffix(1);
    if (aparado.empty()) return erro(0, "caminho inseguro: ");
    if (auto r = caminho_seguro_ascii(aparado); !r) return tornavex::falha(std::move(r).erro());

    if (!vistos.insert(minusculas_ascii(nome)).second) return erro(1, "entrada repetida no ZIP");

    const std::uint64_t tamanho_da_entrada =
        (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : ~std::uint64_t{0};
    if (nome.back() == '/' || nome.back() == '\\') {
      const std::string prefixo = std::string(aparado) + "/";
      bool tem_arquivo_abaixo = false;
      for (const auto& a : componente.arquivos) {
        tem_arquivo_abaixo = tem_arquivo_abaixo || a.caminho.starts_with(prefixo);
      }
      if (tamanho_da_entrada != 0 || !tem_arquivo_abaixo) {
        return erro(1, "diretório inesperado no ZIP");
      }
      return nullptr;
    }

    const auto achado = por_caminho.find(nome);
    if (achado == por_caminho.end()) return erro(1, "entrada não assinada no ZIP");
    const ArquivoDoPacote& arquivo = *achado->second;

    zip_uint8_t sistema = 0;
    zip_uint32_t atributos = 0;
    if (zip_file_get_external_attributes(zip.get(), indice, 0, &sistema, &atributos) != 0) {
      return erro(1, zip_strerror(zip.get()));
    }
    const std::uint32_t esperado = (arquivo.link ? 0120000u : 0100000u) | arquivo.modo.value_or(0);
    const auto derivado = modo_unix_da_entrada(sistema, atributos);
    if (!derivado || *derivado != esperado || (atributos >> 16) != esperado ||
        tamanho_da_entrada != arquivo.tamanho) {
      return erro(1, "tipo, tamanho ou permissões do ZIP diferem do manifesto");
    }

    if (mapa.valido()) return &arquivo;
    if (auto r = conteudo_confere(
            resumir_entrada(buffers, entrada.get(), tamanho_da_entrada + 1, nullptr), arquivo);
        !r) {
      return tornavex::falha(std::move(r).erro());
    }
    return nullptr;
  };

  // Batches in flight, oldest first. Their outcomes are taken in entry order, and
  // a failure found here is reported only after every entry before it has
  // passed, so the first failing entry is the one reported, as when each entry is
  // read in turn. Every slot is waited for before the view and the slots go.
  struct Lote {
    std::vector<Item> itens;
    std::future<Conferencia> conferencia;
  };
  std::deque<Lote> lotes;
  std::vector<Item> atual;  // not yet handed to a slot
  std::uint64_t bytes_do_atual = 0;

  auto conferir_aqui = [&](const Item& item) -> Resultado<void> {
    Entrada de_novo(zip_fopen_index(zip.get(), item.indice, 0));
    if (!de_novo) return erro(1, zip_strerror(zip.get()));
    return conteudo_confere(
        resumir_entrada(buffers, de_novo.get(), item.arquivo->tamanho + 1, nullptr), *item.arquivo);
  };
  auto resolver_o_mais_antigo = [&]() -> Resultado<void> {
    Lote l = std::move(lotes.front());
    lotes.pop_front();
    Conferencia c = l.conferencia.get();
    if (!c.resultado) return c.resultado;
    for (std::size_t k = c.feitos; k < l.itens.size(); ++k) {
      if (auto r = conferir_aqui(l.itens[k]); !r) return r;
    }
    return {};
  };
  auto resolver_todos = [&]() -> Resultado<void> {
    Resultado<void> primeira{};
    while (!lotes.empty()) {
      auto r = resolver_o_mais_antigo();
      if (primeira && !r) primeira = std::move(r);
    }
    return primeira;
  };
  auto lancar = [&]() -> Resultado<void> {
    if (atual.empty()) return {};
    if (lotes.size() == Vagas::em_voo) {
      if (auto r = resolver_o_mais_antigo(); !r) return r;
    }
    Vaga& vaga = vagas.proxima();
    auto tarefa = [&vaga, &mapa, itens = atual] {
      Conferencia c;
      if (!vaga.zip) vaga.zip = mapa.abrir();
      if (!vaga.zip) return c;
      for (const auto& item : itens) {
        Entrada f(zip_fopen_index(vaga.zip.get(), item.indice, 0));
        if (!f) return c;
        c.resultado = conteudo_confere(
            resumir_entrada(vaga.buffers, f.get(), item.arquivo->tamanho + 1, nullptr),
            *item.arquivo);
        if (!c.resultado) return c;
        ++c.feitos;
      }
      return c;
    };
    std::future<Conferencia> conferencia;
    try {
      conferencia = std::async(std::launch::async, std::move(tarefa));
    } catch (const std::system_error&) {
      std::promise<Conferencia> aqui;  // no thread to be had: read here, in turn
      aqui.set_value(Conferencia{});
      conferencia = aqui.get_future();
    }
    lotes.push_back(Lote{std::move(atual), std::move(conferencia)});
    atual.clear();
    bytes_do_atual = 0;
    return {};
  };
  // Before a failure found at an entry (or the end), every entry before it.
  auto antes_de = [&](Resultado<void> depois) -> Resultado<void> {
    if (auto r = lancar(); !r) {
      (void)resolver_todos();
      return r;
    }
    if (auto r = resolver_todos(); !r) return r;
    return depois;
  };
  struct AoSair {
    std::deque<Lote>& lotes;
    Vagas& vagas;
    ~AoSair() {
      for (auto& l : lotes) l.conferencia.wait();
      for (auto& v : vagas.v) {
        if (v) v->zip.reset();  // it reads through this component's view
      }
    }
  } ao_sair{lotes, vagas};

  for (zip_int64_t i = 0; i < entradas; ++i) {
    const auto indice = static_cast<zip_uint64_t>(i);
    auto r = conferir_entrada(indice);
    if (!r) {
      auto primeira = antes_de(tornavex::falha(std::move(r).erro()));
      return tornavex::falha(std::move(primeira).erro());
    }
    if (*r == nullptr) continue;
    atual.push_back(Item{*r, indice});
    bytes_do_atual += (*r)->tamanho;
    if (bytes_do_atual >= leitura_antecipada_a_partir_de) {
      if (auto l = lancar(); !l) {
        (void)resolver_todos();
        return tornavex::falha(std::move(l).erro());
      }
    }
  }
  if (auto r = antes_de({}); !r) return tornavex::falha(std::move(r).erro());

  for (const auto& a : componente.arquivos) {
    if (vistos.find(minusculas_ascii(a.caminho)) == vistos.end()) {
      return erro(1, "arquivo ausente do ZIP");
    }
  }
  return zip;
}

// --- staging -------------------------------------------------------------------

// 0755 on every folder from the target's parent up to and including the staging
// folder, whatever the umask made of them.
Resultado<void> abrir_pastas_ate(const std::string& provisorio, std::string_view caminho) {
  std::size_t fim = caminho.rfind('/');
  while (fim != std::string_view::npos) {
    if (auto r = mudar_permissoes(juntar(provisorio, caminho.substr(0, fim)), 0755); !r) return r;
    fim = fim == 0 ? std::string_view::npos : caminho.rfind('/', fim - 1);
  }
  return mudar_permissoes(provisorio, 0755);
}

Resultado<void> copiar_arquivo(zip_t* zip, const std::string& provisorio,
                               const ArquivoDoPacote& arquivo, Buffers& buffers) {
  const std::string alvo = juntar(provisorio, arquivo.caminho);
  const auto pai = pasta_pai(alvo);
  if (!pai) return erro(1, "destino sem pai");
  if (auto r = garantir_pasta(*pai); !r) return r;
  if (auto r = abrir_pastas_ate(provisorio, arquivo.caminho); !r) return r;
  auto criado = plataforma::criar_exclusivo(alvo, 0666);
  if (!criado) return do_sistema(criado.erro());
  plataforma::Descritor fd = std::move(*criado);

  const std::string nao_esta = "o arquivo " + arquivo.caminho + " não está no pacote";
  const zip_int64_t indice = zip_name_locate(zip, arquivo.caminho.c_str(), ZIP_FL_ENC_RAW);
  if (indice < 0) return erro(1, nao_esta);
  Entrada entrada(zip_fopen_index(zip, static_cast<zip_uint64_t>(indice), 0));
  if (!entrada) return erro(1, nao_esta);

  std::uint64_t escritos = 0;
  auto copia = resumir_entrada(buffers, entrada.get(), arquivo.tamanho + 1,
                               [&](const unsigned char* p, std::size_t n) -> Resultado<void> {
                                 if (auto r = plataforma::escrever_tudo(fd.fd(), p, n); !r)
                                   return do_sistema(r.erro());
                                 // Long files go to the disk while the rest is copied, not all in
                                 // the flush.
                                 if (arquivo.tamanho > leitura_antecipada_a_partir_de) {
                                   plataforma::adiantar_descarga(fd.fd(), escritos, n);
                                 }
                                 escritos += n;
                                 return {};
                               });
  if (!copia) return tornavex::falha(std::move(copia).erro());
  if (copia->bytes != arquivo.tamanho || copia->sha256 != arquivo.sha256) {
    return erro(1, "o arquivo " + arquivo.caminho + " não confere com o manifesto");
  }
  // Durable before it gets its final mode, and long before the commit.
  if (auto r = plataforma::descarregar(fd.fd()); !r) return do_sistema(r.erro());
  if (auto r = mudar_permissoes(alvo, arquivo.modo.value_or(0644)); !r) return r;
  fd.fechar();
  return {};
}

Resultado<void> criar_link_do_arquivo(const std::string& provisorio,
                                      const ArquivoDoPacote& arquivo) {
  const std::string alvo = juntar(provisorio, arquivo.caminho);
  const auto pai = pasta_pai(alvo);
  if (!pai) return erro(1, "destino sem pai");
  if (auto r = garantir_pasta(*pai); !r) return r;
  if (auto r = abrir_pastas_ate(provisorio, arquivo.caminho); !r) return r;
  if (auto r = plataforma::criar_link(*arquivo.link, alvo); !r) return do_sistema(r.erro());
  return {};
}

Resultado<void> preparar_componente(const Componente& componente, zip_t* zip, const Locais& locais,
                                    const std::optional<Registro>& antigo,
                                    std::vector<Troca>& trocas, Buffers& buffers) {
  const std::string destino =
      juntar(pasta_do_destino(locais, componente.destino), componente.pasta);
  if (auto r = sem_links_no_caminho(destino); !r) return r;
  const auto pai = pasta_pai(destino);
  if (!pai) return erro(1, "destino sem pai");
  if (auto r = garantir_pasta(*pai); !r) return r;

  bool existia = false;
  if (plataforma::estado(destino)) {
    if (!antigo || !caminho_na_lista(destino, antigo->pastas)) {
      return erro(1, "já existe um bundle ou pasta que não foi instalado pelo Hub");
    }
    existia = true;
  }

  const std::string provisorio = juntar(*pai, ".tnvnovo-" + sufixo_unico());
  if (auto r = plataforma::criar_pasta(provisorio, 0777); !r) return do_sistema(r.erro());
  trocas.push_back(Troca{destino, provisorio, existia, false});
  if (auto r = mudar_permissoes(provisorio, 0755); !r) return r;

  for (const auto& arquivo : componente.arquivos) {
    if (arquivo.link) continue;
    if (auto r = copiar_arquivo(zip, provisorio, arquivo, buffers); !r) return r;
  }
  for (const auto& arquivo : componente.arquivos) {
    if (!arquivo.link) continue;
    if (auto r = criar_link_do_arquivo(provisorio, arquivo); !r) return r;
  }
  return {};
}

Registro montar_registro(const Manifesto& m, const Locais& locais,
                         const std::vector<Troca>& trocas) {
  Registro r;
  r.produto = m.produto;
  r.versao = m.versao;
  r.plataforma = m.plataforma;
  r.nome = m.nome;
  r.criado = hora_do_registro(static_cast<std::int64_t>(std::time(nullptr)));
  if (!m.abrir.empty()) r.abrir = juntar(locais.programas, m.abrir);
  r.legado_desinstalar = "";
  for (std::size_t i = 0; i < m.componentes.size(); ++i) {
    for (const auto& a : m.componentes[i].arquivos) {
      r.arquivos.push_back(ArquivoInstalado{juntar(trocas[i].destino, a.caminho), a.sha256,
                                            a.tamanho, a.modo, a.link});
    }
  }
  for (const auto& t : trocas) r.pastas.push_back(t.destino);
  return r;
}

// Writes the temporary record whole and makes it durable with mode 0600. The path
// is set as soon as the file exists, so the caller removes it on any failure.
Resultado<void> escrever_registro(const Registro& registro, const std::string& provisorio,
                                  bool& criado) {
  auto aberto = plataforma::criar_exclusivo(provisorio, 0666);
  if (!aberto) return do_sistema(aberto.erro());
  criado = true;
  plataforma::Descritor fd = std::move(*aberto);
  auto texto = texto_do_registro(registro);
  if (!texto) return tornavex::falha(std::move(texto).erro());
  if (auto r = plataforma::escrever_tudo(fd.fd(), texto->data(), texto->size()); !r) {
    return do_sistema(r.erro());
  }
  // The record must be on the disk before the commit points at it.
  if (auto r = plataforma::descarregar(fd.fd()); !r) return do_sistema(r.erro());
  fd.fechar();
  return mudar_permissoes(provisorio, 0600);
}

struct Estado {
  std::vector<Zip> abertos;
  std::vector<Troca> trocas;
  std::string registro_provisorio;
  bool registro_criado = false;
};

Resultado<Registro> executar(const Manifesto& m, const std::string& pasta, const Locais& locais,
                             const std::optional<Registro>& antigo, Estado& e) {
  // Allocated once: every digest pass and every copy reuses them.
  Buffers buffers;

  Vagas vagas;
  for (const auto& componente : m.componentes) {
    auto zip = verificar_componente(componente, pasta, buffers, vagas);
    if (!zip) return tornavex::falha(std::move(zip).erro());
    e.abertos.push_back(std::move(*zip));
  }

  for (std::size_t i = 0; i < m.componentes.size(); ++i) {
    if (auto r = preparar_componente(m.componentes[i], e.abertos[i].get(), locais, antigo, e.trocas,
                                     buffers);
        !r) {
      return tornavex::falha(std::move(r).erro());
    }
  }

  if (antigo) {
    for (const auto& pasta_antiga : antigo->pastas) {
      bool mantida = false;
      for (const auto& t : e.trocas) mantida = mantida || caminhos_iguais(pasta_antiga, t.destino);
      if (!mantida) {
        return erro(1,
                    "esta atualização remove componentes; desinstale a versão anterior primeiro");
      }
    }
  }

  Registro registro = montar_registro(m, locais, e.trocas);
  const std::string caminho_do_registro = juntar(locais.instalados, m.produto + ".json");
  if (auto r = sem_links_no_caminho(caminho_do_registro); !r) {
    return tornavex::falha(std::move(r).erro());
  }
  e.registro_provisorio = juntar(locais.instalados, ".registro-" + sufixo_unico());
  if (auto r = escrever_registro(registro, e.registro_provisorio, e.registro_criado); !r) {
    return tornavex::falha(std::move(r).erro());
  }

  if (auto r = efetivar_trocas(e.trocas, e.registro_provisorio, caminho_do_registro); !r) {
    return tornavex::falha(std::move(r).erro());
  }
  e.registro_criado = false;  // it is the record now
  return registro;
}

std::atomic<std::uint64_t> contador_de_sufixos{0};

__extension__ typedef unsigned __int128 U128;

std::string hex(U128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.insert(s.begin(), "0123456789abcdef"[static_cast<unsigned>(v & 0xF)]);
    v >>= 4;
  }
  return s;
}

}  // namespace

std::optional<std::uint32_t> modo_unix_da_entrada(std::uint8_t sistema, std::uint32_t atributos) {
  if (atributos == 0) return std::nullopt;
  if (sistema == ZIP_OPSYS_DOS) {
    std::uint32_t modo = (atributos & 0x10) != 0 ? 040775u : 0100664u;
    if ((atributos & 0x01) != 0) modo &= 0140555u;
    return modo;
  }
  const std::uint32_t alto = atributos >> 16;
  if (sistema == ZIP_OPSYS_UNIX || alto != 0) return alto & ~07000u;
  return std::nullopt;
}

Resultado<Registro> instalar_pacote(const Manifesto& manifesto, const std::string& pasta_das_partes,
                                    const Locais& locais) {
  auto trava = travar_produto(locais.instalados, manifesto.produto);
  if (!trava) return tornavex::falha(std::move(trava).erro());
  const auto antigo = ler_registro(manifesto.produto, locais);

  Estado e;
  auto resultado = executar(manifesto, pasta_das_partes, locais, antigo, e);
  if (!resultado && e.registro_criado) (void)plataforma::remover_arquivo(e.registro_provisorio);
  // The end of every road: archives closed, staging paths not in place removed,
  // the lock released. Failures here change nothing of the outcome.
  e.abertos.clear();
  limpar_provisorios(e.trocas);
  (void)plataforma::remover_arquivo(*trava);
  return resultado;
}

Resultado<void> efetivar_trocas(std::vector<Troca>& trocas, const std::string& registro_provisorio,
                                const std::string& registro) {
  std::optional<ErroDoPacote> falhou;
  for (auto& t : trocas) {
    if (auto r = sem_links_no_caminho(t.destino); !r) {
      falhou = std::move(r).erro();
      break;
    }
    auto r = t.existia ? plataforma::trocar_caminhos(t.provisorio, t.destino)
                       : plataforma::renomear(t.provisorio, t.destino);
    if (!r) {
      falhou = ErroDoPacote{3, r.erro().texto};
      break;
    }
    t.efetivada = true;
  }
  if (!falhou) {
    // One rename replaces the old record: readers see the old or the new one.
    if (auto r = plataforma::renomear(registro_provisorio, registro); r) {
      for (auto& t : trocas) t.efetivada = false;
      return {};
    } else {
      falhou = ErroDoPacote{3, r.erro().texto};
    }
  }
  for (auto it = trocas.rbegin(); it != trocas.rend(); ++it) {
    if (!it->efetivada) continue;
    auto r = it->existia ? plataforma::trocar_caminhos(it->provisorio, it->destino)
                         : plataforma::renomear(it->destino, it->provisorio);
    if (!r) {
      return erro(1, "não foi possível desfazer a troca; preserve " + it->provisorio +
                         " para recuperação: " + r.erro().texto);
    }
    it->efetivada = false;
  }
  return tornavex::falha(std::move(*falhou));
}

void limpar_provisorios(const std::vector<Troca>& trocas) {
  for (const auto& t : trocas) {
    if (t.efetivada) continue;
    auto st = plataforma::estado_sem_seguir(t.provisorio);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      (void)plataforma::remover_tudo(t.provisorio);
    } else {
      (void)plataforma::remover_arquivo(t.provisorio);
    }
  }
}

Resultado<void> mudar_permissoes(const std::string& caminho, std::uint32_t modo) {
  if (auto r = plataforma::mudar_modo(caminho, static_cast<mode_t>(modo & 07777)); !r) {
    return do_sistema(r.erro());
  }
  return {};
}

bool caminho_na_lista(std::string_view caminho, const std::vector<std::string>& lista) {
  for (const auto& item : lista) {
    if (caminhos_iguais(caminho, item)) return true;
  }
  return false;
}

std::string sufixo_de(std::uint32_t pid, std::int64_t segundos, std::uint32_t nanossegundos,
                      std::uint64_t contador) {
  const U128 nanos = segundos < 0 ? 0 : static_cast<U128>(segundos) * 1000000000u + nanossegundos;
  return hex(pid) + "-" + hex(nanos) + "-" + hex(contador);
}

std::string sufixo_unico() {
  timespec agora{};
  clock_gettime(CLOCK_REALTIME, &agora);
  const std::uint64_t contador = contador_de_sufixos.fetch_add(1);
  return sufixo_de(static_cast<std::uint32_t>(getpid()), agora.tv_sec,
                   static_cast<std::uint32_t>(agora.tv_nsec), contador);
}

std::string hora_do_registro(std::int64_t segundos) {
  const std::time_t t = segundos < 0 ? 0 : static_cast<std::time_t>(segundos);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char texto[32];
  std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return texto;
}

}  // namespace pacote
