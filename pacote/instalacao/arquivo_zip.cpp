#include "instalacao/arquivo_zip.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "pacote/transacao.hpp"

namespace pacote::instalacao {

namespace {

// --- the part as the reader's source ------------------------------------------

// The reader reads an archive's directory and each entry's local header a few
// dozen bytes at a time; such reads are served from a window of the part read
// at once, so that opening an archive of two thousand entries costs a few reads
// and not four thousand. Longer reads go to the part directly.
constexpr std::size_t janela_no_maximo = 65536;
constexpr std::size_t leitura_curta = 4096;

// A read position of its own over the part's descriptor, and its window.
struct Fonte {
  int fd;
  std::uint64_t tamanho;
  std::uint64_t posicao = 0;
  zip_error_t erro{};
  std::vector<unsigned char> janela = {};
  std::uint64_t inicio_da_janela = 0;
};

// `n` bytes at the position, through the window when the read is short.
plataforma::ResultadoDoSistema<std::size_t> ler_da_fonte(Fonte& f, void* dados, std::size_t n) {
  if (n >= leitura_curta) return plataforma::ler_em(f.fd, dados, n, f.posicao);
  const bool dentro =
      f.posicao >= f.inicio_da_janela && f.posicao + n <= f.inicio_da_janela + f.janela.size();
  if (!dentro) {
    const auto cabe = std::min<std::uint64_t>(janela_no_maximo, f.tamanho - f.posicao);
    f.janela.resize(static_cast<std::size_t>(cabe));
    auto lidos = plataforma::ler_em(f.fd, f.janela.data(), f.janela.size(), f.posicao);
    if (!lidos) {
      f.janela.clear();
      return lidos;
    }
    f.janela.resize(*lidos);
    f.inicio_da_janela = f.posicao;
  }
  const std::size_t de = static_cast<std::size_t>(f.posicao - f.inicio_da_janela);
  const std::size_t copiar = std::min(n, f.janela.size() - std::min(de, f.janela.size()));
  std::copy_n(f.janela.data() + de, copiar, static_cast<unsigned char*>(dados));
  return copiar;
}

zip_int64_t atender_a_fonte(Fonte* f, void* dados, zip_uint64_t n, zip_source_cmd_t comando) {
  switch (comando) {
    case ZIP_SOURCE_OPEN:
      f->posicao = 0;
      f->janela.clear();
      return 0;
    case ZIP_SOURCE_READ: {
      const auto pedir = std::min<std::uint64_t>(n, f->tamanho - std::min(f->posicao, f->tamanho));
      if (pedir == 0) return 0;
      auto lidos = ler_da_fonte(*f, dados, static_cast<std::size_t>(pedir));
      if (!lidos) {
        zip_error_set(&f->erro, ZIP_ER_READ, lidos.erro().codigo);
        return -1;
      }
      f->posicao += *lidos;
      return static_cast<zip_int64_t>(*lidos);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, dados, n, &f->erro);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = f->tamanho;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f->erro, dados, n);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&f->erro);
      delete f;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t nova =
          zip_source_seek_compute_offset(f->posicao, f->tamanho, dados, n, &f->erro);
      if (nova < 0) return -1;
      f->posicao = static_cast<std::uint64_t>(nova);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(f->posicao);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&f->erro, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Called by the reader, whose C frames no exception may cross: a window that
// cannot grow, or anything else thrown, is a failed command.
zip_int64_t chamada_da_fonte(void* estado, void* dados, zip_uint64_t n, zip_source_cmd_t comando) {
  auto* f = static_cast<Fonte*>(estado);
  try {
    return atender_a_fonte(f, dados, n, comando);
  } catch (const std::bad_alloc&) {
    zip_error_set(&f->erro, ZIP_ER_MEMORY, 0);
  } catch (...) {
    zip_error_set(&f->erro, ZIP_ER_INTERNAL, 0);
  }
  return -1;
}

std::string texto_de(int codigo, int sistema) {
  zip_error_t e;
  zip_error_init(&e);
  zip_error_set(&e, codigo, sistema);
  std::string t = zip_error_strerror(&e);
  zip_error_fini(&e);
  return t;
}

struct FecharArquivo {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ArquivoZip = std::unique_ptr<zip_file_t, FecharArquivo>;

// Raw compressed bytes are taken from the reader in pieces of this size.
constexpr std::size_t tamanho_do_bruto = 262144;

}  // namespace

std::string texto_do_zip(int codigo) {
  zip_error_t e;
  zip_error_init_with_code(&e, codigo);
  std::string t = zip_error_strerror(&e);
  zip_error_fini(&e);
  return t;
}

Resultado<Zip> abrir_zip(const ArquivoDaParte& parte) {
  zip_error_t e;
  zip_error_init(&e);
  auto* fonte_propria = new Fonte{parte.fd.fd(), parte.tamanho};
  zip_error_init(&fonte_propria->erro);
  zip_source_t* fonte = zip_source_function_create(chamada_da_fonte, fonte_propria, &e);
  if (fonte == nullptr) {
    zip_error_fini(&fonte_propria->erro);
    delete fonte_propria;
    std::string t = zip_error_strerror(&e);
    zip_error_fini(&e);
    return erro(TipoDeErro::recusa, std::move(t));
  }
  zip_t* z = nullptr;
  {
    // Reading the directory converts each entry's time through the C library's
    // time zone state, which threads must not change at once.
    static std::mutex fuso;
    const std::lock_guard<std::mutex> l(fuso);
    z = zip_open_from_source(fonte, ZIP_RDONLY, &e);
  }
  if (z == nullptr) {
    zip_source_free(fonte);
    // The reader's own text for its code, as when it opened the file itself.
    const int codigo = zip_error_code_zip(&e);
    zip_error_fini(&e);
    return erro(TipoDeErro::recusa, texto_do_zip(codigo));
  }
  zip_error_fini(&e);
  return Zip(z);
}

Resultado<void> conferir_abertura(zip_t* zip, zip_uint64_t indice) {
  const ArquivoZip arquivo(zip_fopen_index(zip, indice, 0));
  if (!arquivo) return erro(TipoDeErro::recusa, zip_strerror(zip));
  return {};
}

// --- ISA-L --------------------------------------------------------------------

struct Inflador::Interno {
  inflate_state estado{};
  std::uint32_t crc = 0;
};

Inflador::Inflador() : i_(std::make_unique<Interno>()) {
  isal_inflate_init(&i_->estado);
  i_->estado.crc_flag = ISAL_DEFLATE;
}

Inflador::~Inflador() = default;

Inflador::Passo Inflador::inflar(const unsigned char* entrada, std::size_t n_entrada,
                                 unsigned char* saida, std::size_t n_saida, Entrada resto) {
  inflate_state& s = i_->estado;
  Passo passo;
  if (s.block_state == ISAL_BLOCK_FINISH) {
    passo.estado = Estado::fim_do_fluxo;
    return passo;
  }
  s.next_in = const_cast<std::uint8_t*>(entrada);
  s.avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(n_entrada, UINT32_MAX));
  s.next_out = saida;
  s.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(n_saida, UINT32_MAX));
  const std::uint32_t antes_in = s.avail_in, antes_out = s.avail_out;
  const int r = isal_inflate(&s);
  passo.consumidos = antes_in - s.avail_in;
  passo.produzidos = antes_out - s.avail_out;
  i_->crc = crc32_gzip_refl(i_->crc, saida, passo.produzidos);
  if (r < 0) {
    passo.estado = Estado::dados_invalidos;
  } else if (s.block_state == ISAL_BLOCK_FINISH) {
    passo.estado = Estado::fim_do_fluxo;  // the last block is in and all of it is out
  } else if (resto == Entrada::acabou && passo.consumidos == 0 && passo.produzidos == 0 &&
             antes_out != 0) {
    // With no byte left to wait for, the stream can never reach its last block.
    passo.estado = Estado::dados_invalidos;
  }
  return passo;
}

std::uint32_t Inflador::crc32() const { return i_->crc; }

// --- an entry's content ---------------------------------------------------------

struct ConteudoDaEntrada::Estado {
  ArquivoZip arquivo;
  // Only for deflated entries: the raw bytes, their inflater and the CRC-32 that
  // the directory gives.
  std::unique_ptr<Inflador> inflador;
  std::vector<unsigned char> bruto;
  std::size_t inicio = 0, fim = 0;
  bool bruto_acabou = false, fluxo_acabou = false;
  std::uint32_t crc_esperado = 0;
};

ConteudoDaEntrada::ConteudoDaEntrada(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}
ConteudoDaEntrada::ConteudoDaEntrada(ConteudoDaEntrada&&) noexcept = default;
ConteudoDaEntrada& ConteudoDaEntrada::operator=(ConteudoDaEntrada&&) noexcept = default;
ConteudoDaEntrada::~ConteudoDaEntrada() = default;

Resultado<ConteudoDaEntrada> ConteudoDaEntrada::abrir(zip_t* zip, zip_uint64_t indice) {
  auto e = std::make_unique<Estado>();
  // Opened as the reader opens it, so that it fails exactly where the reader does.
  e->arquivo.reset(zip_fopen_index(zip, indice, 0));
  if (!e->arquivo) return erro(TipoDeErro::recusa, zip_strerror(zip));

  zip_stat_t st;
  zip_stat_init(&st);
  const bool deflate =
      zip_stat_index(zip, indice, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_METHOD) != 0 &&
      (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && (st.valid & ZIP_STAT_CRC) != 0 &&
      st.comp_method == ZIP_CM_DEFLATE && st.encryption_method == ZIP_EM_NONE;
  if (deflate) {
    ArquivoZip bruto(zip_fopen_index(zip, indice, ZIP_FL_COMPRESSED));
    if (bruto) {
      e->arquivo = std::move(bruto);
      e->inflador = std::make_unique<Inflador>();
      e->bruto.resize(tamanho_do_bruto);
      e->crc_esperado = st.crc;
    }
  }
  return ConteudoDaEntrada(std::move(e));
}

Resultado<std::size_t> ConteudoDaEntrada::ler(unsigned char* p, std::size_t n) {
  Estado& e = *estado_;
  if (!e.inflador) {
    const zip_int64_t lidos = zip_fread(e.arquivo.get(), p, n);
    if (lidos < 0) {
      return erro(TipoDeErro::sistema, zip_error_strerror(zip_file_get_error(e.arquivo.get())));
    }
    return static_cast<std::size_t>(lidos);
  }
  // Inflate until the output is full or the stream ends, and check the CRC-32
  // once nothing more comes out.
  std::size_t feitos = 0;
  bool parado = false;  // the last step took and gave nothing
  while (feitos < n && !e.fluxo_acabou) {
    if ((e.inicio == e.fim || parado) && !e.bruto_acabou) {
      std::copy(e.bruto.begin() + static_cast<std::ptrdiff_t>(e.inicio),
                e.bruto.begin() + static_cast<std::ptrdiff_t>(e.fim), e.bruto.begin());
      e.fim -= e.inicio;
      e.inicio = 0;
      if (e.fim == e.bruto.size()) {
        return erro(TipoDeErro::sistema, texto_de(ZIP_ER_ZLIB, Z_DATA_ERROR));
      }
      const zip_int64_t lidos =
          zip_fread(e.arquivo.get(), e.bruto.data() + e.fim, e.bruto.size() - e.fim);
      if (lidos < 0) {
        return erro(TipoDeErro::sistema, zip_error_strerror(zip_file_get_error(e.arquivo.get())));
      }
      e.fim += static_cast<std::size_t>(lidos);
      e.bruto_acabou = lidos == 0;
    }
    // An entry is whole only when its last block has ended: raw bytes that run
    // out before that are a broken stream, whatever the CRC-32 of what came out.
    const auto resto = e.bruto_acabou ? Inflador::Entrada::acabou : Inflador::Entrada::segue;
    const auto passo = e.inflador->inflar(e.bruto.data() + e.inicio, e.fim - e.inicio, p + feitos,
                                          n - feitos, resto);
    e.inicio += passo.consumidos;
    feitos += passo.produzidos;
    if (passo.estado == Inflador::Estado::dados_invalidos) {
      return erro(TipoDeErro::sistema, texto_de(ZIP_ER_ZLIB, Z_DATA_ERROR));
    }
    if (passo.estado == Inflador::Estado::fim_do_fluxo) e.fluxo_acabou = true;
    parado = passo.produzidos == 0 && passo.consumidos == 0;
  }
  if (feitos == 0 && e.fluxo_acabou && e.inflador->crc32() != e.crc_esperado) {
    return erro(TipoDeErro::sistema, texto_do_zip(ZIP_ER_CRC));
  }
  return feitos;
}

}  // namespace pacote::instalacao

namespace pacote {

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

}  // namespace pacote
