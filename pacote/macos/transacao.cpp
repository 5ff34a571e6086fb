#include "pacote/transacao.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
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
    std::vector<unsigned char>& buffer, std::uint64_t permitido,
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

// --- verification of one component's part and archive ---------------------------

Resultado<Zip> verificar_componente(const Componente& componente, const std::string& pasta,
                                    std::vector<unsigned char>& buffer) {
  const Parte& parte = componente.parte;
  auto aberto = plataforma::abrir_para_ler(juntar(pasta, parte.arquivo));
  if (!aberto) return do_sistema(aberto.erro());
  plataforma::Descritor fd = std::move(*aberto);
  auto tamanho = plataforma::tamanho_aberto(fd.fd());
  if (!tamanho) return do_sistema(tamanho.erro());
  if (*tamanho != parte.tamanho) return erro(1, "tamanho da parte não confere");

  auto passagem = resumir(
      buffer, parte.tamanho + 1,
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

  for (zip_int64_t i = 0; i < entradas; ++i) {
    const auto indice = static_cast<zip_uint64_t>(i);
    Entrada entrada(zip_fopen_index(zip.get(), indice, 0));
    if (!entrada) return erro(1, zip_strerror(zip.get()));

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), indice, ZIP_FL_ENC_RAW, &st) != 0) {
      return erro(1, zip_strerror(zip.get()));
    }
    const char* cru = zip_get_name(zip.get(), indice, ZIP_FL_ENC_RAW);
    std::string nome = cru != nullptr ? cru : "";
    if (!tornavex::utf8_valido(nome)) {
      // Names that are not UTF-8 are code page 437, as the ZIP format defines.
      const char* decodificado = zip_get_name(zip.get(), indice, ZIP_FL_ENC_STRICT);
      if (decodificado == nullptr) return erro(1, "nome ZIP inválido");
      nome = decodificado;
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
      continue;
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

    auto conteudo = resumir(
        buffer, tamanho_da_entrada + 1,
        [&](unsigned char* p, std::size_t n) { return ler_entrada(entrada.get(), p, n); }, nullptr);
    if (!conteudo) return tornavex::falha(std::move(conteudo).erro());
    if (conteudo->bytes != arquivo.tamanho || conteudo->sha256 != arquivo.sha256) {
      return erro(1, "conteúdo do ZIP difere do manifesto");
    }
  }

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
                               const ArquivoDoPacote& arquivo, std::vector<unsigned char>& buffer) {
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

  auto copia = resumir(
      buffer, arquivo.tamanho + 1,
      [&](unsigned char* p, std::size_t n) { return ler_entrada(entrada.get(), p, n); },
      [&](const unsigned char* p, std::size_t n) -> Resultado<void> {
        if (auto r = plataforma::escrever_tudo(fd.fd(), p, n); !r) return do_sistema(r.erro());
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
                                    std::vector<Troca>& trocas,
                                    std::vector<unsigned char>& buffer) {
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
    if (auto r = copiar_arquivo(zip, provisorio, arquivo, buffer); !r) return r;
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
  // Allocated once: every digest pass and every copy reuses it.
  std::vector<unsigned char> buffer(tamanho_do_buffer);

  for (const auto& componente : m.componentes) {
    auto zip = verificar_componente(componente, pasta, buffer);
    if (!zip) return tornavex::falha(std::move(zip).erro());
    e.abertos.push_back(std::move(*zip));
  }

  for (std::size_t i = 0; i < m.componentes.size(); ++i) {
    if (auto r = preparar_componente(m.componentes[i], e.abertos[i].get(), locais, antigo, e.trocas,
                                     buffer);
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
