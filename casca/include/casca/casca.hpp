// The web-view shell: one window showing an embedded page, the page's channel to
// native commands, custom URL schemes, events to the page, and the pools on which
// command work runs.
//
// Threads: `executar` runs the event loop on the calling (main) thread. The page's
// calls, the own-origin requests and the window arrive there; a command handler
// only hands work on. `assincrono` runs on a fixed set of worker threads and
// `bloqueante` on a pool that grows while its threads are busy (a body may block
// its thread for an hour without delaying any other). Replies and events may be
// produced on any thread: the shell delivers them to the page on the main thread.
//
// Every page call carries the per-run key drawn by `criar`; a call without it is
// refused before the permission check and before the command handler sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "casca/ativos.hpp"
#include "plataforma/abridor.hpp"
#include "tornavex/resultado.hpp"

namespace casca {

// A fatal error: written with its place in the source to standard error. On the
// main thread it ends the process with exit code 101; inside a task of the pools
// it ends only that task, whose caller sees `texto_de_tarefa_falha`.
[[noreturn]] void erro_fatal(const std::string& mensagem,
                             std::source_location onde = std::source_location::current());

// Thrown by `erro_fatal` inside a task; caught by the pools.
struct TarefaInterrompida : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The description of a task that ended without a result.
[[nodiscard]] std::string texto_de_tarefa_falha(std::string_view motivo);

struct Cor {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct ConfiguracaoDaJanela {
  std::string rotulo;
  std::string titulo;
  std::string pagina_inicial;  // a path of the asset table without its leading '/'
  int largura = 0;
  int altura = 0;
  int largura_minima = 0;
  int altura_minima = 0;
  Cor fundo;
  bool decoracoes = false;
  bool redimensionavel = true;
};

struct Configuracao {
  std::string nome_do_produto;
  std::string versao;
  std::string identificador;
  ConfiguracaoDaJanela janela;
  // Sent as the Content-Security-Policy header of every HTML asset.
  std::string politica_de_conteudo;
  // The shell facilities ("casca:..." names) that the page may call.
  std::vector<std::string> permissoes;
  // The scheme of the application's own origin: <esquema>://localhost/<path>.
  std::string esquema_proprio = "tornavex";
  TabelaDeAtivos ativos;
};

// The one reply of a page call. Thread-safe; the first reply wins and later ones
// are ignored. A call dropped without a reply is answered with a failure, so no
// promise of the page is left waiting.
class Resposta {
 public:
  // `entrega` receives (success, text): the result's JSON text, or the message.
  using Entrega = std::function<void(bool sucesso, std::string texto)>;
  explicit Resposta(Entrega entrega);

  void sucesso(std::string json);
  void falha(std::string mensagem);

 private:
  struct Estado;
  std::shared_ptr<Estado> estado_;
};

class Aplicacao;

// One call of a named command from the page.
struct Chamada {
  std::string nome;
  nlohmann::json argumentos;    // the object of arguments
  bool corpo_em_bytes = false;  // the page passed raw bytes instead of an object
  Aplicacao* aplicacao = nullptr;
  Resposta resposta;
};

// Given a call on the main thread, takes it (moving it away and replying once,
// now or later) and returns true, or returns false for an unknown name.
using ManipuladorDeComandos = std::function<bool(Chamada&)>;

struct PedidoDeEsquema {
  std::string uri;
  std::string caminho;  // the URI's path, starting with '/'
};

struct RespostaDeEsquema {
  int status = 404;
  std::string tipo;  // content type; empty for none
  std::string corpo;
  // The answer's headers, exactly these and no others.
  std::vector<std::pair<std::string, std::string>> cabecalhos;
};

// Runs on a thread of the blocking pool, never on the main thread.
using ManipuladorDeEsquema = std::function<RespostaDeEsquema(Aplicacao&, const PedidoDeEsquema&)>;

class Aplicacao {
 public:
  // Draws the per-run key from the system's entropy source (fatal if it fails).
  static std::unique_ptr<Aplicacao> criar();
  ~Aplicacao();
  Aplicacao(const Aplicacao&) = delete;
  Aplicacao& operator=(const Aplicacao&) = delete;

  void registrar_abridor(plataforma::Abridor abridor);
  [[nodiscard]] const plataforma::Abridor& abridor() const;

  // Managed state, one record per type. A second record of one type is fatal.
  template <class T>
  void gerenciar(std::shared_ptr<T> registro) {
    gerenciar_(std::type_index(typeid(T)), typeid(T).name(), std::move(registro));
  }
  // The record of type T; fatal when none was registered.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> estado() const {
    return std::static_pointer_cast<T>(estado_(std::type_index(typeid(T)), typeid(T).name()));
  }

  // A custom URL scheme <nome>://localhost/<path>, answered off the main thread.
  void registrar_esquema(std::string nome, ManipuladorDeEsquema manipulador);
  void tratar_comandos(ManipuladorDeComandos manipulador);

  // Creates the window from `configuracao` and runs the event loop until the
  // window closes. Fails when the window system cannot be reached.
  [[nodiscard]] tornavex::Resultado<void, std::string> executar(const Configuracao& configuracao);

  // Sends `evento` with `carga` to the page's listeners. From any thread.
  void emitir(std::string evento, nlohmann::json carga);

  // The application's cache folder (under the user's cache folder, by identifier).
  [[nodiscard]] std::filesystem::path pasta_de_cache() const;

  // The run time: a worker thread for a call's short asynchronous part, a pool
  // thread for work that may block. Both start on first use.
  void assincrono(std::function<void()> tarefa);
  void bloqueante(std::function<void()> tarefa);

  // Runs `corpo` on the blocking pool and then `depois` on a worker thread with
  // its value, or with the failed-task text when it stopped on a fatal error.
  template <class R>
  void no_bloqueante(std::function<R()> corpo,
                     std::function<void(tornavex::Resultado<R, std::string>)> depois) {
    bloqueante([this, corpo = std::move(corpo), depois = std::move(depois)]() mutable {
      std::optional<R> valor;
      std::string motivo;
      try {
        valor.emplace(corpo());
      } catch (const std::exception& e) {
        motivo = e.what();
      }
      assincrono([valor = std::move(valor), motivo = std::move(motivo),
                  depois = std::move(depois)]() mutable {
        if (valor) {
          depois(std::move(*valor));
        } else {
          depois(tornavex::falha(texto_de_tarefa_falha(motivo)));
        }
      });
    });
  }

  struct Interno;

 private:
  Aplicacao();
  void gerenciar_(std::type_index tipo, const char* nome, std::shared_ptr<void> registro);
  [[nodiscard]] std::shared_ptr<void> estado_(std::type_index tipo, const char* nome) const;

  std::unique_ptr<Interno> interno_;
};

}  // namespace casca
