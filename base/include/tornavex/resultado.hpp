// A value or a failure, returned by every fallible operation of the system.
//
// Errors are values: a function that can fail returns Resultado<T, E> and the
// caller passes the failure on with an early return. No exceptions cross module
// boundaries. The failure type E is the module's own plain record (for the
// package library, ErroDoPacote), so the text that reaches the page or the exit
// code is decided by the module that knows what the failure means.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tornavex {

// Wraps a failure so that Resultado<T, E> can be built from it even when T and E
// are the same type (a text result that fails with a text).
template <class E>
struct Falha {
  E erro;
};

template <class E>
[[nodiscard]] Falha<std::decay_t<E>> falha(E&& erro) {
  return Falha<std::decay_t<E>>{std::forward<E>(erro)};
}

template <class T, class E>
class [[nodiscard]] Resultado {
 public:
  Resultado(T valor) : v_(std::in_place_index<0>, std::move(valor)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Resultado(Falha<F> f) : v_(std::in_place_index<1>, E(std::move(f.erro))) {}

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& valor() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& valor() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& valor() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return valor(); }
  const T& operator*() const& { return valor(); }
  T* operator->() { return &valor(); }
  const T* operator->() const { return &valor(); }

  E& erro() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& erro() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& erro() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Resultado<void, E> {
 public:
  Resultado() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Resultado(Falha<F> f) : erro_(std::in_place, E(std::move(f.erro))) {}

  [[nodiscard]] bool ok() const { return !erro_; }
  explicit operator bool() const { return ok(); }

  E& erro() & {
    assert(erro_);
    return *erro_;
  }
  const E& erro() const& {
    assert(erro_);
    return *erro_;
  }
  E&& erro() && {
    assert(erro_);
    return std::move(*erro_);
  }

 private:
  std::optional<E> erro_;  // the failure; empty on success
};

// "If it failed, return its failure": passes the failure of a `Resultado` (whose
// failure type converts to the caller's) up from the calling function.
//   TORNAVEX_PROPAGAR(garantir_pasta(pai));
#define TORNAVEX_PROPAGAR(expressao)                                      \
  do {                                                                    \
    if (auto&& tornavex_resultado_ = (expressao); !tornavex_resultado_) { \
      return ::tornavex::falha(std::move(tornavex_resultado_).erro());    \
    }                                                                     \
  } while (false)

}  // namespace tornavex
