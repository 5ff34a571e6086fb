// The typed JSON reader's machinery: the frames and destinations that the
// templates of "pacote/leitor.hpp" build for each described record, enum and
// container, and the event loop (pacote/lib/leitor.cpp) that drives them.
// Included by that header only, after the descriptions it builds on; nothing
// else names what is here.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#include "tornavex/resultado.hpp"

namespace pacote::leitor {

namespace detalhe {

// One scalar event of the JSON text.
struct Escalar {
  enum class Tipo : std::uint8_t { nulo, booleano, inteiro, natural, real, texto };
  Tipo tipo = Tipo::nulo;
  bool booleano = false;
  std::int64_t inteiro = 0;   // negative integers
  std::uint64_t natural = 0;  // non-negative integers
  double real = 0;            // numbers with a fraction or exponent, or out of 64-bit range
  std::string_view bruto;     // the number's text, for `real`
  // Points at the parser's string buffer. Handlers may move out of it, as AlvoDe does for strings
  // and JSON.
  std::string* texto = nullptr;
};

class Quadro;

// What the value handlers may ask of the running reader.
class Contexto {
 public:
  // Records `texto` with the current line and column; always false.
  virtual bool falhar(std::string_view texto) = 0;
  // Hands over the frame that receives the members or elements of the container
  // just opened.
  virtual void empilhar(std::unique_ptr<Quadro> quadro) = 0;

 protected:
  // The destructor is protected and non-virtual, so handlers can only borrow a Contexto and never
  // delete it.
  ~Contexto() = default;
};

// Receives one JSON value into a typed destination.
class Alvo {
 public:
  virtual ~Alvo() = default;
  virtual bool escalar(Contexto& contexto, Escalar& valor) = 0;
  virtual bool objeto(Contexto& contexto) = 0;  // pushes a frame or fails
  virtual bool lista(Contexto& contexto) = 0;   // pushes a frame or fails
};

// The open object or array; frames never refer to an Alvo, only to destinations.
class Quadro {
 public:
  virtual ~Quadro() = default;
  // The destination of the member named `nome`, or null after a failure.
  virtual Alvo* membro(Contexto& contexto, std::string& nome);
  // The destination of the next element, or null after a failure.
  virtual Alvo* elemento(Contexto& contexto);
  virtual bool fim(Contexto& contexto) = 0;
};

Alvo& ignorar();  // takes any value and drops it
Alvo& so_nulo();  // takes null only

// The bool helpers report through falhar and so return false. Handlers return them directly, as
// ler_inteiro does. comprimento_invalido and elementos_demais only build the text.
bool tipo_invalido(Contexto& contexto, const Escalar& valor, std::string_view esperado);
bool tipo_invalido(Contexto& contexto, std::string_view recebido, std::string_view esperado);
bool valor_invalido(Contexto& contexto, const Escalar& valor, std::string_view esperado);
bool variante_desconhecida(Contexto& contexto, std::string_view nome, const std::string_view* nomes,
                           std::size_t quantos);
std::string comprimento_invalido(std::size_t posicao, std::string_view registro,
                                 std::size_t membros);
std::string elementos_demais(std::string_view registro, std::size_t membros);

// Runs the JSON parser over `texto`, feeding `raiz`; on failure fills `erro`.
bool executar(std::string_view texto, Alvo& raiz, std::string& erro);

// These traits detect optional, vector, and only maps keyed by std::string, and expose the element
// type as Interno. esperado and AlvoDe dispatch on them.
template <class T>
struct EOpcional : std::false_type {};
template <class T>
struct EOpcional<std::optional<T>> : std::true_type {
  using Interno = T;
};
template <class T>
struct ELista : std::false_type {};
template <class T, class A>
struct ELista<std::vector<T, A>> : std::true_type {
  using Interno = T;
};
template <class T>
struct EMapa : std::false_type {};
template <class T, class C, class A>
struct EMapa<std::map<std::string, T, C, A>> : std::true_type {
  using Interno = T;
};

template <class T>
constexpr bool e_texto = std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>;
template <class T>
constexpr bool e_inteiro =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class T>
std::string esperado() {
  if constexpr (e_texto<T>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (e_inteiro<T>) {
    return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    return "f64";
  } else if constexpr (EOpcional<T>::value) {
    return esperado<typename EOpcional<T>::Interno>();
  } else if constexpr (ELista<T>::value) {
    return "a sequence";
  } else if constexpr (EMapa<T>::value) {
    return "a map";
  } else if constexpr (Registro<T>) {
    return "struct " + std::string(Descricao<T>::nome);
  } else if constexpr (Enumeracao<T>) {
    return "enum " + std::string(Descricao<T>::nome);
  } else {
    static_assert(std::is_same_v<T, nlohmann::json>, "type not readable: describe it");
    return "any value";
  }
}

template <class T>
constexpr bool aceita_lista() {
  if constexpr (requires { Descricao<T>::aceita_lista; }) {
    return Descricao<T>::aceita_lista;
  } else {
    return true;
  }
}

template <class T>
class AlvoDe;

template <class T>
std::unique_ptr<Alvo> alvo_para(T& destino) {
  return std::make_unique<AlvoDe<T>>(destino);
}

template <class T>
bool ler_inteiro(Contexto& c, const Escalar& e, T& d) {
  // std::in_range compares across signedness without conversion. Natural 300 into uint8_t, or
  // inteiro -1 into any unsigned type, is a value error and leaves d untouched.
  switch (e.tipo) {
    case Escalar::Tipo::natural:
      if (!std::in_range<T>(e.natural)) return valor_invalido(c, e, esperado<T>());
      d = static_cast<T>(e.natural);
      return true;
    case Escalar::Tipo::inteiro:
      if (!std::in_range<T>(e.inteiro)) return valor_invalido(c, e, esperado<T>());
      d = static_cast<T>(e.inteiro);
      return true;
    // Text such as "18446744073709551616" has no '.', 'e' or 'E' and is a value error. "1.5" and
    // even "1e3" are type errors, since any fraction or exponent marks a real.
    case Escalar::Tipo::real:
      // An integer too long for 64 bits reaches here as a real number.
      if (e.bruto.find_first_of(".eE") == std::string_view::npos) {
        return valor_invalido(c, e, esperado<T>());
      }
      return tipo_invalido(c, e, esperado<T>());
    default:
      return tipo_invalido(c, e, esperado<T>());
  }
}

template <Enumeracao E>
bool ler_variante(Contexto& c, std::string_view nome, E& d) {
  constexpr auto& variantes = Descricao<E>::variantes;
  for (const auto& v : variantes) {
    if (v.nome == nome) {
      d = v.valor;
      return true;
    }
  }
  std::array<std::string_view, std::size(variantes)> nomes{};
  for (std::size_t i = 0; i < nomes.size(); ++i) nomes[i] = variantes[i].nome;
  return variante_desconhecida(c, nome, nomes.data(), nomes.size());
}

template <Registro R>
class QuadroRegistro final : public Quadro {
  using D = Descricao<R>;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(D::membros)>>;
  // nomes and exigidos are built at compile time from D::membros, in declaration order. That order
  // also fixes the positions for the array form.
  static constexpr std::array<std::string_view, N> nomes = std::apply(
      [](const auto&... m) { return std::array<std::string_view, N>{m.nome...}; }, D::membros);
  static constexpr std::array<bool, N> exigidos =
      std::apply([](const auto&... m) { return std::array<bool, N>{m.exigido...}; }, D::membros);

 public:
  QuadroRegistro(R& destino, bool em_lista) : destino_(destino), em_lista_(em_lista) {}

  // Lookup is a linear scan. Unknown names go to ignorar, so extra fields are skipped, while a
  // known field seen twice fails.
  Alvo* membro(Contexto& c, std::string& nome) override {
    std::size_t i = 0;
    while (i < N && nomes[i] != nome) ++i;
    if (i == N) return &ignorar();
    if (vistos_[i]) {
      c.falhar("duplicate field `" + nome + "`");
      return nullptr;
    }
    vistos_[i] = true;
    // Assigning filho_ destroys the previous member's target. JSON has finished that member's
    // value before the next name arrives.
    filho_ = fabricar(i);
    return filho_.get();
  }

  // Element k fills member k. For a record with N = 3, a fourth element fails with
  // elementos_demais.
  Alvo* elemento(Contexto& c) override {
    if (proximo_ == N) {
      c.falhar(elementos_demais(D::nome, N));
      return nullptr;
    }
    vistos_[proximo_] = true;
    filho_ = fabricar(proximo_++);
    return filho_.get();
  }

  // Only the first missing required member is reported; members not marked exigido may be absent.
  // In array form the message gives the position: [1] against three members with the second
  // required reports position 1.
  bool fim(Contexto& c) override {
    for (std::size_t i = 0; i < N; ++i) {
      if (vistos_[i] || !exigidos[i]) continue;
      if (em_lista_) return c.falhar(comprimento_invalido(i, D::nome, N));
      return c.falhar("missing field `" + std::string(nomes[i]) + "`");
    }
    return true;
  }

 private:
  // The fold counts members with k, and || stops after the match, so exactly one target is built.
  // It is never null for i < N.
  std::unique_ptr<Alvo> fabricar(std::size_t i) {
    std::unique_ptr<Alvo> alvo;
    std::size_t k = 0;
    std::apply(
        [&](const auto&... m) {
          ((k++ == i ? (alvo = alvo_para(destino_.*(m.ponteiro)), true) : false) || ...);
        },
        D::membros);
    return alvo;
  }

  R& destino_;
  bool em_lista_;
  std::size_t proximo_ = 0;
  std::array<bool, N> vistos_{};
  std::unique_ptr<Alvo> filho_;
};

template <class T>
class QuadroLista final : public Quadro {
 public:
  explicit QuadroLista(std::vector<T>& destino) : destino_(destino) {}
  // A default-constructed element is appended, then read into, so T must be default constructible.
  // filho_ is reassigned right away, so only the newest element has a live target across a
  // reallocation.
  Alvo* elemento(Contexto&) override {
    destino_.emplace_back();
    filho_ = alvo_para(destino_.back());
    return filho_.get();
  }
  bool fim(Contexto&) override { return true; }

 private:
  std::vector<T>& destino_;
  std::unique_ptr<Alvo> filho_;
};

template <class T>
class QuadroMapa final : public Quadro {
 public:
  explicit QuadroMapa(std::map<std::string, T>& destino) : destino_(destino) {}
  Alvo* membro(Contexto&, std::string& nome) override {
    // A repeated key resets the entry to T{} and reads again, so the last value wins.
    // QuadroJson::membro behaves the same way.
    T& valor = destino_[nome];
    valor = T{};
    filho_ = alvo_para(valor);
    return filho_.get();
  }
  bool fim(Contexto&) override { return true; }

 private:
  std::map<std::string, T>& destino_;
  std::unique_ptr<Alvo> filho_;
};

class QuadroJson final : public Quadro {
 public:
  explicit QuadroJson(nlohmann::json& destino) : destino_(destino) {}
  Alvo* membro(Contexto&, std::string& nome) override {
    nlohmann::json& valor = destino_[nome];
    valor = nullptr;
    filho_ = alvo_para(valor);
    return filho_.get();
  }
  Alvo* elemento(Contexto&) override {
    destino_.push_back(nullptr);
    filho_ = alvo_para(destino_.back());
    return filho_.get();
  }
  bool fim(Contexto&) override { return true; }

 private:
  nlohmann::json& destino_;
  std::unique_ptr<Alvo> filho_;
};

// The tagged form of a unit variant: {"nome": null}.
template <Enumeracao E>
class QuadroVariante final : public Quadro {
 public:
  explicit QuadroVariante(E& destino) : destino_(destino) {}
  // The single member's name selects the variant, and so_nulo then requires its value to be null.
  // A second member, or an empty object at fim, fails.
  Alvo* membro(Contexto& c, std::string& nome) override {
    if (lido_) {
      c.falhar("too many members, expected a map with a single key");
      return nullptr;
    }
    lido_ = true;
    if (!ler_variante(c, nome, destino_)) return nullptr;
    return &so_nulo();
  }
  bool fim(Contexto& c) override {
    if (!lido_) return c.falhar("invalid length 0, expected a map with a single key");
    return true;
  }

 private:
  E& destino_;
  bool lido_ = false;
};

template <class T>
class AlvoDe final : public Alvo {
 public:
  explicit AlvoDe(T& destino) : d_(destino) {}

  bool escalar(Contexto& c, Escalar& e) override {
    using Tipo = Escalar::Tipo;
    if constexpr (EOpcional<T>::value) {
      // Null clears the optional. Anything else first constructs the inner value, then delegates
      // to a temporary target for it. When the delegate pushes a frame, that frame keeps working
      // after the temporary dies, because it holds *d_ itself.
      if (e.tipo == Tipo::nulo) {
        d_.reset();
        return true;
      }
      d_.emplace();
      return AlvoDe<typename EOpcional<T>::Interno>(*d_).escalar(c, e);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
      switch (e.tipo) {
        case Tipo::nulo:
          d_ = nullptr;
          break;
        case Tipo::booleano:
          d_ = e.booleano;
          break;
        case Tipo::inteiro:
          d_ = e.inteiro;
          break;
        case Tipo::natural:
          d_ = e.natural;
          break;
        case Tipo::real:
          d_ = e.real;
          break;
        case Tipo::texto:
          d_ = std::move(*e.texto);
          break;
      }
      return true;
    } else if constexpr (e_texto<T>) {
      if (e.tipo != Tipo::texto) return tipo_invalido(c, e, esperado<T>());
      // A std::filesystem::path is built from the moved string.
      d_ = T(std::move(*e.texto));
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (e.tipo != Tipo::booleano) return tipo_invalido(c, e, esperado<T>());
      d_ = e.booleano;
      return true;
    } else if constexpr (e_inteiro<T>) {
      return ler_inteiro(c, e, d_);
    } else if constexpr (std::is_floating_point_v<T>) {
      // Integers are converted to the floating type, so naturals above 2^53 round to the nearest
      // representable double.
      switch (e.tipo) {
        case Tipo::natural:
          d_ = static_cast<T>(e.natural);
          return true;
        case Tipo::inteiro:
          d_ = static_cast<T>(e.inteiro);
          return true;
        case Tipo::real:
          d_ = static_cast<T>(e.real);
          return true;
        default:
          return tipo_invalido(c, e, esperado<T>());
      }
    } else if constexpr (Enumeracao<T>) {
      if (e.tipo != Tipo::texto) return tipo_invalido(c, e, esperado<T>());
      // An enum is read from a plain string here. The object form {"name": null} goes through
      // QuadroVariante via objeto.
      return ler_variante(c, *e.texto, d_);
    } else {
      return tipo_invalido(c, e, esperado<T>());
    }
  }

  bool objeto(Contexto& c) override {
    if constexpr (EOpcional<T>::value) {
      d_.emplace();
      return AlvoDe<typename EOpcional<T>::Interno>(*d_).objeto(c);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
      d_ = nlohmann::json::object();
      c.empilhar(std::make_unique<QuadroJson>(d_));
      return true;
    } else if constexpr (Registro<T>) {
      c.empilhar(std::make_unique<QuadroRegistro<T>>(d_, false));
      return true;
    } else if constexpr (Enumeracao<T>) {
      c.empilhar(std::make_unique<QuadroVariante<T>>(d_));
      return true;
    } else if constexpr (EMapa<T>::value) {
      // The map is cleared first, so a read replaces the old content instead of merging into it.
      // Lists are cleared the same way before reading.
      d_.clear();
      c.empilhar(std::make_unique<QuadroMapa<typename EMapa<T>::Interno>>(d_));
      return true;
    } else {
      // "map" names the received kind in the message.
      return tipo_invalido(c, "map", esperado<T>());
    }
  }

  bool lista(Contexto& c) override {
    if constexpr (EOpcional<T>::value) {
      d_.emplace();
      return AlvoDe<typename EOpcional<T>::Interno>(*d_).lista(c);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
      d_ = nlohmann::json::array();
      c.empilhar(std::make_unique<QuadroJson>(d_));
      return true;
    } else if constexpr (Registro<T>) {
      // The choice is made at compile time, so a record that refuses arrays gets no frame code for
      // them.
      if constexpr (!aceita_lista<T>()) {
        return tipo_invalido(c, "sequence", esperado<T>());
      } else {
        c.empilhar(std::make_unique<QuadroRegistro<T>>(d_, true));
        return true;
      }
    } else if constexpr (ELista<T>::value) {
      // vector<bool>::back() returns a proxy, not bool&, so alvo_para could not bind a target to
      // an element.
      static_assert(!std::is_same_v<typename ELista<T>::Interno, bool>, "use a vector of char");
      d_.clear();
      c.empilhar(std::make_unique<QuadroLista<typename ELista<T>::Interno>>(d_));
      return true;
    } else {
      return tipo_invalido(c, "sequence", esperado<T>());
    }
  }

 private:
  T& d_;
};

}  // namespace detalhe

}  // namespace pacote::leitor
