/*
 * Downloads a package the store offers and hands it to the installer child. instalar_bloqueante
 * checks the id, asks the API for the offer, verifies its signature, refuses while the installed
 * app runs and creates a cache folder named by the download id. baixar_partes then runs one
 * BaixarParte per manifest component in order, all sharing one Progresso for the events, and
 * executar_instalador writes the request and runs the child. FimDoDownload removes the folder and
 * sends the closing event on the way out; only then is the offer remembered in the shared state
 * and the installed state returned.
 */
#include "instalar/instalar.hpp"

#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "instalacao/em_execucao.hpp"
#include "instalacao/estado_instalado.hpp"
#include "instalacao/lancamento.hpp"
#include "instalacao/pedido.hpp"
#include "instalar/ofertas.hpp"
#include "loja/comum.hpp"
#include "loja/requisicao.hpp"
#include "loja/sessao.hpp"
#include "pacote/assinatura.hpp"
#include "plataforma/arquivos.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

using Falivel = tornavex::Resultado<void, std::string>;

// Creates (or empties) a file of the download folder for writing.
tornavex::Resultado<plataforma::Descritor, std::string> criar_arquivo(const fs::path& caminho) {
  // O_TRUNC empties a file left by an earlier attempt under the same name; O_CLOEXEC keeps the
  // descriptor from being inherited across exec, such as by the installer child.
  const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tornavex::falha(plataforma::texto_do_erro(errno));
  return plataforma::Descritor(fd);
}

Falivel gravar_arquivo(const fs::path& caminho, std::string_view conteudo) {
  auto arquivo = criar_arquivo(caminho);
  if (!arquivo) return tornavex::falha(std::move(arquivo).erro());
  auto escrito = plataforma::escrever_tudo(arquivo->fd(), conteudo.data(), conteudo.size());
  if (!escrito) return tornavex::falha(std::move(escrito.erro().texto));
  return {};
}

// One part: asked for with a fresh session token, each piece held against the
// declared size, then written and hashed at once; the digest and size compared
// at the end of the body. Nothing is read back from the disk.
class BaixarParte {
 public:
  // The reference members bind to the caller's objects, which must outlive this one; baixar_partes
  // builds one per part on its stack.
  BaixarParte(const Ambiente& ambiente, const std::string& produto, const pacote::Parte& parte,
              const fs::path& pasta, Progresso& progresso)
      : ambiente_(ambiente),
        produto_(produto),
        parte_(parte),
        caminho_(pasta / parte.arquivo),
        progresso_(progresso) {}

  Falivel executar(const std::string& download) {
    auto token = token_da_sessao(*ambiente_.estado);
    if (!token) return tornavex::falha(std::move(token).erro());
    auto requisicao = montar_requisicao(*ambiente_.estado, "GET",
                                        "/api/pacotes/" + download + "/" + parte_.arquivo,
                                        std::move(token).valor());
    CURL* h = requisicao.pedido.get();
    if (h != nullptr) {
      // CURLOPT_TIMEOUT bounds the whole transfer to kTempoDaParte seconds, and the buffer size
      // asks libcurl for pieces of up to kPedacoDaParte bytes; receber still slices anything
      // larger.
      curl_easy_setopt(h, CURLOPT_TIMEOUT, kTempoDaParte);
      curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kPedacoDaParte));
    }
    auto enviado = enviar(requisicao, [this](std::string_view bytes) { return receber(bytes); });
    // A stop from receber comes first: its message (oversize part, write error) is more precise
    // than the transfer error the stop causes.
    if (falha_) return tornavex::falha(std::move(*falha_));
    if (!enviado) {
      long status = 0;
      if (h != nullptr) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      // A success had begun: its body is what failed. A redirect that could not
      // be followed keeps the request path's own text.
      if (std::holds_alternative<CURLcode>(enviado.erro()) && status >= 200 && status < 300) {
        return tornavex::falha(std::string(kConexaoCaiu));
      }
      return tornavex::falha(erro_da_requisicao(enviado.erro()).mensagem);
    }
    // An empty body never calls receber, so the file is created here; a part declared with size 0
    // still leaves an empty file for the installer.
    if (!arquivo_.aberto()) {
      if (auto aberto = abrir(); !aberto) return aberto;
    }
    // Both checks are needed: the size catches a short body, which the per-piece check in receber
    // cannot see, and the digest catches content of the right size that differs.
    if (recebidos_ != parte_.tamanho ||
        pacote::hex_do_resumo(resumo_.concluir()) != parte_.sha256) {
      return tornavex::falha(std::string(kParteNaoConfere));
    }
    arquivo_.fechar();
    return {};
  }

 private:
  Falivel abrir() {
    auto arquivo = criar_arquivo(caminho_);
    if (!arquivo) return tornavex::falha(std::move(arquivo).erro());
    arquivo_ = std::move(arquivo).valor();
    return {};
  }

  // One piece of the answer's body; false stops the transfer with `falha_` set.
  bool receber(std::string_view bytes) {
    if (!arquivo_.aberto()) {
      if (auto aberto = abrir(); !aberto) return parar(std::move(aberto).erro());
    }
    while (!bytes.empty()) {
      // Slicing bounds each write and progress step: 150,000 bytes arriving at once become pieces
      // of 65,536, 65,536 and 18,928.
      const std::string_view pedaco = bytes.substr(0, kPedacoDaParte);
      bytes.remove_prefix(pedaco.size());
      // The count is raised before writing, so a piece that would pass the declared size is
      // refused with none of its bytes on disk; earlier pieces stay written.
      recebidos_ += pedaco.size();
      if (recebidos_ > parte_.tamanho) return parar(std::string(kParteMaior));
      auto escrito = plataforma::escrever_tudo(arquivo_.fd(), pedaco.data(), pedaco.size());
      if (!escrito) return parar(std::move(escrito.erro().texto));
      resumo_.acrescentar(pedaco);
      // Progress counts over all parts, so the events follow the whole download, not this part.
      if (progresso_.avancar(pedaco.size())) {
        ambiente_.emitir_download(evento_baixando(produto_, progresso_));
      }
    }
    return true;
  }

  bool parar(std::string mensagem) {
    falha_ = std::move(mensagem);
    return false;
  }

  const Ambiente& ambiente_;
  const std::string& produto_;
  const pacote::Parte& parte_;
  fs::path caminho_;
  Progresso& progresso_;
  plataforma::Descritor arquivo_;
  pacote::Sha256 resumo_;
  // Body bytes received so far, held against parte_.tamanho on each piece and compared with it at
  // the end.
  std::uint64_t recebidos_ = 0;
  std::optional<std::string> falha_;
};

// Once the download folder exists, whatever happens to the download (a failure,
// an exception): the folder goes and the page's card gets its closing event,
// or it would wait for ever.
struct FimDoDownload {
  // These bind to locals of instalar_bloqueante declared before the guard's block, so they outlive
  // its destructor.
  const Ambiente& ambiente;
  const std::string& produto;
  const fs::path& pasta;

  ~FimDoDownload() {
    try {
      std::error_code ec;
      // The error_code overload reports filesystem errors through `ec`; the try still covers other
      // exceptions, such as a failed allocation.
      fs::remove_all(pasta, ec);  // a failure to remove is not the user's problem
    } catch (...) {
      // Left behind, the folder only takes room in the cache.
    }
    try {
      ambiente.emitir_download(evento_pronto(produto));
    } catch (...) {
      // A destructor may not throw, and there is nobody else to tell.
    }
  }
};

// Writes the installer request beside the parts and runs the child on it.
Falivel executar_instalador(const PacoteVerificado& oferta, const std::string& produto,
                            const fs::path& pasta, const pacote::Locais& locais) {
  // The request carries the offer as verified and the folder path; the last three optional members
  // stay unset.
  Pedido pedido{produto,        oferta.versao, oferta.manifesto, oferta.assinatura,
                pasta.native(), std::nullopt,  std::nullopt,     std::nullopt};
  auto texto = serializar_pedido(pedido);
  if (!texto) return tornavex::falha(std::move(texto).erro());
  // The request is written inside the download folder, so FimDoDownload removes it with the parts.
  const fs::path arquivo = pasta / "pedido.json";
  if (auto gravado = gravar_arquivo(arquivo, *texto); !gravado) return gravado;
  auto codigo = executar_sistema("instalar", arquivo);
  if (!codigo) return tornavex::falha(std::move(codigo).erro());
  // A nonzero exit code becomes the sentence mensagem_de_saida builds from it and the records
  // folder, where the child leaves its last-error file.
  if (*codigo != 0) return tornavex::falha(mensagem_de_saida(locais.instalados, *codigo));
  return {};
}

}  // namespace

bool Progresso::avancar(std::uint64_t n) {
  feitos += n;
  // An event is due only once strictly more than kIntervaloDoProgresso bytes arrived since the
  // last: with pieces of 65,536, the eighth piece brings exactly 524,288 and sends nothing, the
  // ninth brings 589,824 and sends one.
  if (feitos - ultimo <= kIntervaloDoProgresso) return false;
  ultimo = feitos;
  return true;
}

nlohmann::json evento_baixando(std::string_view produto, const Progresso& p) {
  return {{"produto", produto}, {"feitos", p.feitos}, {"total", p.total}, {"fase", "baixando"}};
}

nlohmann::json evento_instalando(std::string_view produto, std::uint64_t total) {
  return {{"produto", produto}, {"feitos", total}, {"total", total}, {"fase", "instalando"}};
}

nlohmann::json evento_pronto(std::string_view produto) {
  return {{"produto", produto}, {"pronto", true}};
}

std::string texto_do_campo(const nlohmann::json& valor, std::string_view nome) {
  // A non-object answer and a missing or non-string member all give empty text, so a malformed
  // answer never throws from get.
  if (!valor.is_object()) return {};
  auto it = valor.find(nome);
  if (it == valor.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool download_valido(std::string_view download) {
  // The size is checked before the scan; since the id also names the cache folder, only
  // hexadecimal digits reach that path.
  return download.size() == 32 && std::all_of(download.begin(), download.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

tornavex::Resultado<void, std::string> baixar_partes(
    const Ambiente& ambiente, const PacoteVerificado& oferta, const std::string& produto,
    const std::string& download, const fs::path& pasta, const pacote::Locais& locais) {
  Progresso progresso;
  // The total is summed before any part is fetched, so the first progress event already carries
  // it.
  for (const pacote::Componente& c : oferta.manifesto_lido.componentes) {
    progresso.total += c.parte.tamanho;
  }
  for (const pacote::Componente& c : oferta.manifesto_lido.componentes) {
    BaixarParte parte(ambiente, produto, c.parte, pasta, progresso);
    // Parts go one after another; the first failure stops the loop and the child is never run.
    if (auto baixada = parte.executar(download); !baixada) return baixada;
  }
  ambiente.emitir_download(evento_instalando(produto, progresso.total));
  return executar_instalador(oferta, produto, pasta, locais);
}

tornavex::Resultado<nlohmann::json, std::string> instalar_bloqueante(const Ambiente& ambiente,
                                                                     const std::string& produto) {
  if (!produto_valido(produto)) return tornavex::falha(std::string("código inválido"));
  Estado& estado = *ambiente.estado;
  auto token = token_da_sessao(estado);
  if (!token) return tornavex::falha(std::move(token).erro());
  auto resposta = chamar_api(estado, "POST", "/api/instalar", std::move(token).valor(),
                             nlohmann::json{{"plataforma", kPlataforma}, {"produto", produto}});
  if (!resposta) return tornavex::falha(std::move(resposta.erro().mensagem));
  const std::string download = texto_do_campo(*resposta, "download");
  // The id is checked here, before it is used in request paths and in the folder path below.
  if (!download_valido(download)) return tornavex::falha(std::string(kRespostaInvalida));
  const PacoteDaBiblioteca oferecido{texto_do_campo(*resposta, "versao"),
                                     texto_do_campo(*resposta, "manifesto"),
                                     texto_do_campo(*resposta, "assinatura")};
  auto oferta = verificar_pacote(produto, oferecido);
  // A bad signature and an unreadable manifest both give the same unsigned-package message.
  if (!oferta) return tornavex::falha(std::string(kSemAssinatura));
  auto locais = resolver_locais();
  if (!locais) return tornavex::falha(std::move(locais).erro());
  // The running check applies only when an application is already installed; a first install skips
  // it.
  if (auto bundle = app_instalado(*locais, produto); bundle && app_em_execucao(*bundle)) {
    return tornavex::falha("Feche o " + oferta->manifesto_lido.nome + " antes de atualizar.");
  }
  auto cache = pasta_de_cache(ambiente);
  if (!cache) return tornavex::falha(std::move(cache).erro());
  const fs::path pasta = *cache / "pacotes" / download;
  std::error_code ec;
  // create_directories succeeds on an existing folder, so a retry with the same download id reuses
  // it, and criar_arquivo truncates the files it meets.
  fs::create_directories(pasta, ec);
  if (ec) return tornavex::falha(ec.message());

  tornavex::Resultado<void, std::string> baixado;
  {
    // The guard lives only in this block, so the folder is gone and the closing event sent before
    // the result is looked at or the offer remembered.
    FimDoDownload fim{ambiente, produto, pasta};
    baixado = baixar_partes(ambiente, *oferta, produto, download, pasta, *locais);
  }
  if (!baixado) return tornavex::falha(std::move(baixado).erro());

  // The manifest is copied before the offer is moved into the shared state, since estado_instalado
  // below still needs it.
  const pacote::Manifesto manifesto = oferta->manifesto_lido;
  lembrar_pacote(estado, produto, std::move(oferta));
  return estado_instalado(*locais, produto, &manifesto);
}

}  // namespace app
