// The application's command side against the demo store over TLS: a shell
// application with `Estado` on the store's URL (the test CA trusted), a double
// of the credential store, a recorder in place of the system opener, and calls
// made through the dispatcher as the page makes them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "comandos.hpp"
#include "duble_do_chaveiro.hpp"
#include "estado.hpp"
#include "loja_demo/loja_demo.hpp"

namespace teste {

using nlohmann::json;

struct Desfecho {
  bool sucesso = false;
  std::string texto;  // the result's JSON text, or the message
  json valor() const { return json::parse(texto); }
};

inline std::string pem_da_ca_de_teste() {
  std::ifstream f(std::string(TORNAVEX_APOIO_DIR) + "/tls/ca.pem", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class Cliente {
 public:
  // `servidor` empty: the demo store's URL. `confiar` false: the test CA is
  // not trusted, so every TLS handshake fails.
  explicit Cliente(std::string servidor = "", bool confiar = true)
      : aplicacao_(casca::Aplicacao::criar()) {
    plataforma::Abridor a;
    a.abrir_url = [this](std::string_view url) -> tornavex::Resultado<void, std::string> {
      std::lock_guard t(trava_);
      if (!erro_do_abridor_.empty()) return tornavex::falha(erro_do_abridor_);
      abertos_.emplace_back(url);
      return {};
    };
    a.mostrar_pasta = [](std::string_view) -> tornavex::Resultado<void, std::string> { return {}; };
    aplicacao_->registrar_abridor(a);
    auto agente = app::criar_agente(confiar ? pem_da_ca_de_teste() : "");
    EXPECT_TRUE(agente.ok());
    estado_ = std::make_shared<app::Estado>(servidor.empty() ? loja.url() : servidor,
                                            std::move(agente).valor());
    estado_->chaveiro = duble(chaveiro);
    aplicacao_->gerenciar(estado_);
  }

  // One command called as the page calls it; its one reply.
  Desfecho chamar(const std::string& nome, json argumentos = json::object()) {
    auto promessa = std::make_shared<std::promise<Desfecho>>();
    auto futuro = promessa->get_future();
    casca::Chamada c{nome, std::move(argumentos), false, aplicacao_.get(),
                     casca::Resposta([promessa](bool ok, std::string t) {
                       promessa->set_value({ok, std::move(t)});
                     })};
    EXPECT_TRUE(app::despachar_comando(c)) << nome;
    EXPECT_EQ(futuro.wait_for(std::chrono::seconds(90)), std::future_status::ready) << nome;
    return futuro.get();
  }

  // A session of the demo account already in the credential store, as a
  // sign-in in an earlier run would have left it.
  std::string sessao_anterior() {
    const std::string t = loja.token_de(loja_demo::conta_demo().email);
    chaveiro->por(t);
    return t;
  }

  // The requests that reached the store since the last call.
  std::vector<loja_demo::PedidoVisto> vistos() {
    auto v = loja.pedidos_vistos();
    loja.esquecer_pedidos_vistos();
    return v;
  }

  std::vector<std::string> abertos() {
    std::lock_guard t(trava_);
    return abertos_;
  }
  void abridor_falha(std::string erro) {
    std::lock_guard t(trava_);
    erro_do_abridor_ = std::move(erro);
  }

  app::Estado& estado() { return *estado_; }

  loja_demo::LojaDemo loja;
  std::shared_ptr<Armazem> chaveiro = std::make_shared<Armazem>();

 private:
  std::unique_ptr<casca::Aplicacao> aplicacao_;
  std::shared_ptr<app::Estado> estado_;
  std::mutex trava_;
  std::vector<std::string> abertos_;
  std::string erro_do_abridor_;
};

}  // namespace teste
