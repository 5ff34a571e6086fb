// The page's side of the shell, injected at document start into the top frame of
// the application's own origin. The per-run key stays inside this closure: a
// call that reaches the native channel without it is refused.
(function () {
  'use strict';
  const CHAVE = '@CHAVE@';
  const canal = window.webkit.messageHandlers.casca;
  const postar = canal.postMessage.bind(canal);

  function invocar(comando, args) {
    let bytes = false;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      bytes = true;
      args = null;
    } else if (args === undefined) {
      args = {};
    }
    let envio;
    try {
      envio = postar({ chave: CHAVE, comando: String(comando), args: args, bytes: bytes });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return envio.then(function (r) {
      if (typeof r === 'string' && r[0] === 'v') return JSON.parse(r.slice(1));
      throw typeof r === 'string' ? r.slice(1) : 'invalid reply';
    });
  }

  const ouvintes = new Map();
  let proximo = 1;
  function ouvir(evento, funcao) {
    const id = proximo++;
    const nome = String(evento);
    ouvintes.set(id, { evento: nome, funcao: funcao });
    return invocar('casca:evento/ouvir', { evento: nome }).then(function () {
      return function () {
        ouvintes.delete(id);
        return invocar('casca:evento/parar', { evento: nome }).then(function () {});
      };
    }, function (e) {
      ouvintes.delete(id);
      throw e;
    });
  }
  function receber(chave, evento, carga) {
    if (chave !== CHAVE) return;
    for (const o of Array.from(ouvintes.values())) {
      if (o.evento !== evento) continue;
      try {
        o.funcao(carga);
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  function enderecoDoEsquema(esquema, nome) {
    return String(esquema) + '://localhost/' + encodeURIComponent(String(nome));
  }

  const janela = Object.freeze({
    minimizar: function () { return invocar('casca:janela/minimizar'); },
    alternarMaximizar: function () { return invocar('casca:janela/alternar_maximizar'); },
    fechar: function () { return invocar('casca:janela/fechar'); },
  });

  // An element marked data-regiao-arrasto moves the window when pressed and
  // dragged, and toggles maximise on a double click; its buttons and fields keep
  // their clicks. The move starts only once the pointer has moved: started at the
  // press, a window manager would take the pointer and the page would never see
  // the second click of a double click.
  const LIMIAR_DO_ARRASTO = 4;  // pixels, so the jitter of a double click is no drag
  let pressao = null;
  document.addEventListener('mousedown', function (e) {
    pressao = null;
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const regiao = e.target.closest('[data-regiao-arrasto]');
    if (!regiao) return;
    const interativo = e.target.closest('button, a, input, select, textarea, label');
    if (interativo && regiao.contains(interativo)) return;
    e.preventDefault();
    if (e.detail === 2) {
      invocar('casca:janela/alternar_maximizar');
    } else if (e.detail === 1) {
      pressao = { x: e.screenX, y: e.screenY };
    }
  }, true);
  document.addEventListener('mousemove', function (e) {
    if (!pressao) return;
    if ((e.buttons & 1) === 0) {
      pressao = null;
      return;
    }
    if (Math.abs(e.screenX - pressao.x) < LIMIAR_DO_ARRASTO &&
        Math.abs(e.screenY - pressao.y) < LIMIAR_DO_ARRASTO) return;
    pressao = null;
    // The shell moves from where the button went down, so the window follows the
    // pointer as if the move had begun at the press.
    invocar('casca:janela/arrastar');
  }, true);
  document.addEventListener('mouseup', function () { pressao = null; }, true);

  Object.defineProperty(window, '__HUB__', {
    value: Object.freeze({ invocar: invocar, ouvir: ouvir, janela: janela, enderecoDoEsquema: enderecoDoEsquema }),
  });
  Object.defineProperty(window, '__casca_receber__', { value: receber });
})();
