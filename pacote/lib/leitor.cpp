// The event loop of the typed JSON reader: turns the parser's events into calls on
// the frames and destinations that the header's templates build, counts nesting,
// and stamps every failure with its line and column.
#include "pacote/leitor.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace pacote::leitor::detalhe {

namespace {

constexpr std::size_t profundidade_maxima = 128;

// Line and column of the bytes handed to the parser so far. The column counts the
// bytes read on the current line, so it is the column of the last byte read.
struct Posicao {
  std::size_t linha = 1;
  std::size_t coluna = 0;
  std::size_t linha_antes = 1;  // before the last byte
  std::size_t coluna_antes = 0;
  char ultimo = 0;

  void avancar(char c) {
    linha_antes = linha;
    coluna_antes = coluna;
    ultimo = c;
    if (c == '\n') {
      ++linha;
      coluna = 0;
    } else {
      ++coluna;
    }
  }
};

// Byte iterator that tells the position every byte the parser takes.
class Cursor {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  Cursor(const char* p, Posicao* posicao) : p_(p), posicao_(posicao) {}
  reference operator*() const { return *p_; }
  Cursor& operator++() {
    posicao_->avancar(*p_);
    ++p_;
    return *this;
  }
  Cursor operator++(int) {
    Cursor antes = *this;
    ++*this;
    return antes;
  }
  bool operator==(const Cursor& outro) const { return p_ == outro.p_; }
  bool operator!=(const Cursor& outro) const { return p_ != outro.p_; }

 private:
  const char* p_;
  Posicao* posicao_;
};

// The parser's own text without its prefix and without the raw bytes it quotes
// ("; last read: '...'"), which need not be valid UTF-8.
std::string texto_da_biblioteca(std::string_view w) {
  if (w.starts_with('[')) {
    const auto p = w.find("] ");
    if (p != std::string_view::npos) w.remove_prefix(p + 2);
  }
  if (w.starts_with("parse error")) {
    const auto p = w.find(": ");
    if (p != std::string_view::npos) w.remove_prefix(p + 2);
  }
  const auto lido = w.find("; last read");
  if (lido == std::string_view::npos) return std::string(w);
  std::string texto(w.substr(0, lido));
  const auto esperado = w.rfind("; expected ");
  if (esperado != std::string_view::npos && esperado > lido) {
    const std::string_view resto = w.substr(esperado);
    bool imprimivel = true;
    for (const char c : resto) imprimivel = imprimivel && c >= 0x20 && c < 0x7f;
    if (imprimivel) texto += resto;
  }
  return texto;
}

class Leitor final : public Contexto {
 public:
  Leitor(Alvo& raiz, const Posicao& posicao) : raiz_(&raiz), posicao_(posicao) {}

  // ---- The parser's event interface ----
  bool null() {
    Escalar e;
    return escalar(e);
  }
  bool boolean(bool v) {
    Escalar e;
    e.tipo = Escalar::Tipo::booleano;
    e.booleano = v;
    return escalar(e);
  }
  bool number_integer(nlohmann::json::number_integer_t v) {
    Escalar e;
    e.tipo = Escalar::Tipo::inteiro;
    e.inteiro = v;
    return numero(e);
  }
  bool number_unsigned(nlohmann::json::number_unsigned_t v) {
    Escalar e;
    e.tipo = Escalar::Tipo::natural;
    e.natural = v;
    return numero(e);
  }
  bool number_float(nlohmann::json::number_float_t v, const std::string& bruto) {
    Escalar e;
    e.tipo = Escalar::Tipo::real;
    e.real = v;
    e.bruto = bruto;
    return numero(e);
  }
  bool string(std::string& v) {
    Escalar e;
    e.tipo = Escalar::Tipo::texto;
    e.texto = &v;
    return escalar(e);
  }
  bool binary(nlohmann::json::binary_t&) { return falhar("unexpected binary value"); }
  bool start_object(std::size_t) { return abrir(false); }
  bool key(std::string& nome) {
    assert(!quadros_.empty() && !em_lista_.back());
    pendente_ = quadros_.back()->membro(*this, nome);
    return pendente_ != nullptr;
  }
  bool end_object() { return fechar(); }
  bool start_array(std::size_t) { return abrir(true); }
  bool end_array() { return fechar(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    if (concluido_) return falhar("trailing characters");
    return falhar(texto_da_biblioteca(ex.what()));
  }

  // ---- Contexto ----
  bool falhar(std::string_view texto) override {
    if (!erro_.empty()) return false;  // the first failure is the one reported
    const bool antes = no_numero_ && !(posicao_.ultimo >= '0' && posicao_.ultimo <= '9');
    erro_.assign(texto);
    erro_ += " at line ";
    erro_ += std::to_string(antes ? posicao_.linha_antes : posicao_.linha);
    erro_ += " column ";
    erro_ += std::to_string(antes ? posicao_.coluna_antes : posicao_.coluna);
    return false;
  }
  void empilhar(std::unique_ptr<Quadro> quadro) override { quadros_.push_back(std::move(quadro)); }

  [[nodiscard]] const std::string& erro() const { return erro_; }

 private:
  // The destination of the value that starts now.
  Alvo* proximo_alvo() {
    if (quadros_.empty()) return std::exchange(raiz_, nullptr);
    if (em_lista_.back()) return quadros_.back()->elemento(*this);
    return std::exchange(pendente_, nullptr);
  }

  bool escalar(Escalar& e) {
    Alvo* alvo = proximo_alvo();
    if (alvo == nullptr || !alvo->escalar(*this, e)) return false;
    if (quadros_.empty()) concluido_ = true;
    return true;
  }

  // The parser has read one byte past a number (unless the text ended there), so a
  // failure on a number is placed on the number's last digit.
  bool numero(Escalar& e) {
    no_numero_ = true;
    const bool ok = escalar(e);
    no_numero_ = false;
    return ok;
  }

  bool abrir(bool lista) {
    Alvo* alvo = proximo_alvo();
    if (alvo == nullptr) return false;
    if (quadros_.size() >= profundidade_maxima) return falhar("recursion limit exceeded");
    const std::size_t antes = quadros_.size();
    if (!(lista ? alvo->lista(*this) : alvo->objeto(*this))) return false;
    assert(quadros_.size() == antes + 1);
    (void)antes;
    em_lista_.push_back(lista);
    return true;
  }

  bool fechar() {
    assert(!quadros_.empty());
    if (!quadros_.back()->fim(*this)) return false;
    quadros_.pop_back();
    em_lista_.pop_back();
    if (quadros_.empty()) concluido_ = true;
    return true;
  }

  Alvo* raiz_;
  Alvo* pendente_ = nullptr;
  const Posicao& posicao_;
  std::vector<std::unique_ptr<Quadro>> quadros_;
  std::vector<bool> em_lista_;
  bool no_numero_ = false;
  bool concluido_ = false;
  std::string erro_;
};

class Ignorado final : public Quadro {
 public:
  Alvo* membro(Contexto&, std::string&) override { return &ignorar(); }
  Alvo* elemento(Contexto&) override { return &ignorar(); }
  bool fim(Contexto&) override { return true; }
};

class Ignorar final : public Alvo {
 public:
  bool escalar(Contexto&, Escalar&) override { return true; }
  bool objeto(Contexto& c) override {
    c.empilhar(std::make_unique<Ignorado>());
    return true;
  }
  bool lista(Contexto& c) override {
    c.empilhar(std::make_unique<Ignorado>());
    return true;
  }
};

class SoNulo final : public Alvo {
 public:
  bool escalar(Contexto& c, Escalar& e) override {
    return e.tipo == Escalar::Tipo::nulo || tipo_invalido(c, e, "null");
  }
  bool objeto(Contexto& c) override { return tipo_invalido(c, "map", "null"); }
  bool lista(Contexto& c) override { return tipo_invalido(c, "sequence", "null"); }
};

std::string descrever(const Escalar& e) {
  switch (e.tipo) {
    case Escalar::Tipo::nulo:
      return "null";
    case Escalar::Tipo::booleano:
      return e.booleano ? "boolean `true`" : "boolean `false`";
    case Escalar::Tipo::inteiro:
      return "integer `" + std::to_string(e.inteiro) + "`";
    case Escalar::Tipo::natural:
      return "integer `" + std::to_string(e.natural) + "`";
    case Escalar::Tipo::real:
      return "floating point `" + std::string(e.bruto) + "`";
    case Escalar::Tipo::texto:
      return "string " + nlohmann::json(*e.texto).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
  }
  return {};
}

}  // namespace

Alvo* Quadro::membro(Contexto& contexto, std::string&) {
  contexto.falhar("unexpected member");
  return nullptr;
}

Alvo* Quadro::elemento(Contexto& contexto) {
  contexto.falhar("unexpected element");
  return nullptr;
}

Alvo& ignorar() {
  static Ignorar alvo;
  return alvo;
}

Alvo& so_nulo() {
  static SoNulo alvo;
  return alvo;
}

bool tipo_invalido(Contexto& contexto, const Escalar& valor, std::string_view esperado) {
  return contexto.falhar("invalid type: " + descrever(valor) + ", expected " +
                         std::string(esperado));
}

bool tipo_invalido(Contexto& contexto, std::string_view recebido, std::string_view esperado) {
  return contexto.falhar("invalid type: " + std::string(recebido) + ", expected " +
                         std::string(esperado));
}

bool valor_invalido(Contexto& contexto, const Escalar& valor, std::string_view esperado) {
  std::string numero = valor.tipo == Escalar::Tipo::real
                           ? "integer `" + std::string(valor.bruto) + "`"
                           : descrever(valor);
  return contexto.falhar("invalid value: " + numero + ", expected " + std::string(esperado));
}

bool variante_desconhecida(Contexto& contexto, std::string_view nome, const std::string_view* nomes,
                           std::size_t quantos) {
  std::string texto = "unknown variant `" + std::string(nome) + "`, ";
  if (quantos == 0) {
    texto += "there are no variants";
  } else if (quantos == 1) {
    texto += "expected `" + std::string(nomes[0]) + "`";
  } else if (quantos == 2) {
    texto += "expected `" + std::string(nomes[0]) + "` or `" + std::string(nomes[1]) + "`";
  } else {
    texto += "expected one of ";
    for (std::size_t i = 0; i < quantos; ++i) {
      if (i > 0) texto += ", ";
      texto += "`" + std::string(nomes[i]) + "`";
    }
  }
  return contexto.falhar(texto);
}

std::string comprimento_invalido(std::size_t posicao, std::string_view registro,
                                 std::size_t membros) {
  return "invalid length " + std::to_string(posicao) + ", expected struct " +
         std::string(registro) + " with " + std::to_string(membros) + " elements";
}

std::string elementos_demais(std::string_view registro, std::size_t membros) {
  return "too many elements, expected struct " + std::string(registro) + " with " +
         std::to_string(membros) + " elements";
}

bool executar(std::string_view texto, Alvo& raiz, std::string& erro) {
  Posicao posicao;
  // A byte-order mark is not part of a JSON text; the parser would skip it.
  if (texto.starts_with("\xEF\xBB\xBF")) {
    erro = "syntax error while parsing value - invalid literal at line 1 column 1";
    return false;
  }
  Leitor leitor(raiz, posicao);
  const char* inicio = texto.data();
  const bool ok =
      nlohmann::json::sax_parse(Cursor(inicio, &posicao), Cursor(inicio + texto.size(), &posicao),
                                &leitor, nlohmann::json::input_format_t::json, true, false);
  if (ok) {
    // The parser takes a NUL byte where a token starts for the end of the text, so
    // a complete value followed by one (and anything after it) would pass. A NUL
    // anywhere else has already failed, so the first one is the trailing byte.
    const auto nulo = texto.find('\0');
    if (nulo == std::string_view::npos) return true;
    const auto linha_anterior = texto.rfind('\n', nulo);
    const std::size_t inicio_da_linha =
        linha_anterior == std::string_view::npos ? 0 : linha_anterior + 1;
    const auto linhas =
        std::count(texto.begin(), texto.begin() + static_cast<std::ptrdiff_t>(nulo), '\n');
    erro = "trailing characters at line " + std::to_string(linhas + 1) + " column " +
           std::to_string(nulo - inicio_da_linha + 1);
    return false;
  }
  erro = leitor.erro().empty() ? "invalid JSON at line 1 column 0" : leitor.erro();
  return false;
}

}  // namespace pacote::leitor::detalhe
