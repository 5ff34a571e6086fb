'use strict';
// Dublê de `window.__HUB__`, a interface que a casca injeta na página.
//
// Uso (normalmente por meio de abrirPagina, em ./navegador.js):
//   const { criarHub, valor, falha, pendente, atraso, sequencia, adiado } = require('./apoio/hub');
//   const hub = criarHub({ respostas: { produtos: dados.produtos(), sessao: falha('sem conexão') } });
//
// Cada comando tem um plano de resposta:
//   um valor qualquer (ou valor(v))   resolve com uma cópia do valor
//   falha('mensagem')                 rejeita com essa mensagem (texto), como a casca
//   pendente()                        nunca resolve
//   atraso(ms, plano)                 responde depois de ms no relógio da página
//                                     (com o relógio falso, só anda com avancar)
//   sequencia(p1, p2, ...)            uma chamada por plano; o último se repete
//   (args, chamada) => plano          função dos argumentos (pode ser async)
//   adiado()                          cada chamada fica à espera até o teste
//                                     chamar .resolver(v) ou .rejeitar(msg)
// hub.responder(comando, plano) troca o plano durante o teste;
// hub.responderJanela(acao, plano) dá um plano a um botão da janela
// ('minimizar', 'alternarMaximizar', 'fechar'), que sem plano dá certo. Um comando sem
// plano é recusado com o texto da casca ("Command X not found") e conta como
// problema do teste (desligue com { rigoroso: false }).
//
// O que o teste lê: hub.chamadas (todas, em ordem: {comando, args}),
// hub.chamadasDe(comando) (lista de args), hub.janela (['minimizar', ...]),
// hub.ouvintes (nomes de eventos ouvidos), await hub.esperarChamada(comando, n).
// hub.emitir('download', payload) entrega um evento aos ouvintes da página.

const PLANO = Symbol('plano');

function plano(tipo, dados) {
  return { [PLANO]: tipo, ...dados };
}
const valor = (v) => plano('valor', { v });
const falha = (mensagem) => plano('falha', { mensagem });
const pendente = () => plano('pendente', {});
const atraso = (ms, depois) => plano('atraso', { ms, depois });
const sequencia = (...planos) => plano('sequencia', { planos, proximo: 0 });

// Um plano que segura cada chamada até o teste decidir a resposta.
function adiado() {
  const esperas = [];
  const avisos = [];
  const p = plano('adiado', {});
  p.esperas = esperas;
  p.abrir = () =>
    new Promise((resolver) => {
      esperas.push({ resolver });
      for (const a of avisos.splice(0)) a();
    });
  p.esperarChamada = async (n = 1) => {
    while (esperas.length < n) await new Promise((r) => avisos.push(r));
    return esperas[n - 1];
  };
  const decidir = (indice, resposta) => {
    const i = indice === undefined ? esperas.findIndex((e) => !e.feito) : indice;
    const espera = esperas[i];
    if (!espera || espera.feito) throw new Error(`nenhuma chamada à espera (índice ${i})`);
    espera.feito = true;
    espera.resolver(resposta);
  };
  p.resolver = (v, indice) => decidir(indice, valor(v));
  p.rejeitar = (mensagem, indice) => decidir(indice, falha(mensagem));
  return p;
}

function copiar(v) {
  return v === undefined ? null : JSON.parse(JSON.stringify(v));
}

// Reduz um plano ao que a página executa: {modo, valor|mensagem, atraso}.
async function resolverPlano(p, args, chamada, atrasoAcumulado = 0) {
  if (typeof p === 'function') return resolverPlano(await p(args, chamada), args, chamada, atrasoAcumulado);
  if (!p || typeof p !== 'object' || !(PLANO in p)) {
    return { modo: 'valor', valor: copiar(p), atraso: atrasoAcumulado };
  }
  switch (p[PLANO]) {
    case 'valor':
      return { modo: 'valor', valor: copiar(p.v), atraso: atrasoAcumulado };
    case 'falha':
      return { modo: 'falha', mensagem: String(p.mensagem), atraso: atrasoAcumulado };
    case 'pendente':
      return { modo: 'pendente' };
    case 'atraso':
      return resolverPlano(p.depois, args, chamada, atrasoAcumulado + p.ms);
    case 'sequencia': {
      const i = Math.min(p.proximo, p.planos.length - 1);
      p.proximo += 1;
      return resolverPlano(p.planos[i], args, chamada, atrasoAcumulado);
    }
    case 'adiado':
      return resolverPlano(await p.abrir(), args, chamada, atrasoAcumulado);
    default:
      throw new Error(`plano desconhecido: ${String(p[PLANO])}`);
  }
}

function criarHub({ respostas = {}, rigoroso = true } = {}) {
  const planos = new Map(Object.entries(respostas));
  const planosDaJanela = new Map();
  const avisos = [];
  const avisar = () => {
    for (const a of avisos.splice(0)) a();
  };
  const hub = {
    chamadas: [],
    janela: [],
    ouvintes: [],
    problemas: [],
    pagina: null,
    responder(comando, p) {
      planos.set(comando, p);
    },
    responderJanela(acao, p) {
      planosDaJanela.set(acao, p);
    },
    chamadasDe(comando) {
      return hub.chamadas.filter((c) => c.comando === comando).map((c) => c.args);
    },
    async esperarChamada(comando, n = 1, tempo = 5000) {
      const limite = Date.now() + tempo;
      while (hub.chamadasDe(comando).length < n) {
        if (Date.now() > limite) {
          throw new Error(`esperava ${n} chamada(s) de ${comando}; houve ${hub.chamadasDe(comando).length}`);
        }
        await new Promise((r) => {
          avisos.push(r);
          setTimeout(r, 50);
        });
      }
      return hub.chamadasDe(comando)[n - 1];
    },
    async emitir(evento, payload) {
      if (!hub.pagina) throw new Error('o dublê ainda não está numa página');
      return hub.pagina.evaluate(([e, p]) => window.__HUB_DUBLE__.emitir(e, p), [evento, copiar(payload)]);
    },
    // Chamado pela ponte da página.
    async receber(msg) {
      switch (msg.tipo) {
        case 'invocar': {
          const chamada = { comando: msg.comando, args: msg.args };
          hub.chamadas.push(chamada);
          avisar();
          if (!planos.has(msg.comando)) {
            if (rigoroso) hub.problemas.push(`comando sem resposta no teste: ${msg.comando}`);
            return { modo: 'falha', mensagem: `Command ${msg.comando} not found`, atraso: 0 };
          }
          return resolverPlano(planos.get(msg.comando), copiar(msg.args), chamada);
        }
        case 'janela':
          hub.janela.push(msg.acao);
          if (!planosDaJanela.has(msg.acao)) return null;
          return resolverPlano(planosDaJanela.get(msg.acao), null, { janela: msg.acao });
        case 'ouvir':
          hub.ouvintes.push(msg.evento);
          return null;
        default:
          return null;
      }
    },
  };
  return hub;
}

// Roda na página, antes de qualquer script dela. `ponte` é o nome da função
// exposta pelo teste; o dublê só fala com o Node através dela.
function scriptDaPagina(ponte) {
  'use strict';
  const falar = (msg) => window[ponte](msg);
  const ouvintes = new Map();
  const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

  async function invocar(comando, args) {
    const p = await falar({ tipo: 'invocar', comando, args: args === undefined ? null : args });
    if (p.modo === 'pendente') return new Promise(() => {});
    if (p.atraso > 0) await dormir(p.atraso);
    if (p.modo === 'falha') throw p.mensagem;
    return p.valor;
  }

  function ouvir(evento, funcao) {
    let lista = ouvintes.get(evento);
    if (!lista) ouvintes.set(evento, (lista = new Set()));
    const registro = { funcao };
    lista.add(registro);
    falar({ tipo: 'ouvir', evento });
    return Promise.resolve(() => {
      lista.delete(registro);
    });
  }

  // Como na casca, o botão da janela é um comando: pode ser recusado.
  const acaoDaJanela = (acao) => async () => {
    const p = await falar({ tipo: 'janela', acao });
    if (p && p.modo === 'falha') throw p.mensagem;
  };

  Object.defineProperty(window, '__HUB__', {
    value: Object.freeze({
      invocar,
      ouvir,
      janela: Object.freeze({
        minimizar: acaoDaJanela('minimizar'),
        alternarMaximizar: acaoDaJanela('alternarMaximizar'),
        fechar: acaoDaJanela('fechar'),
      }),
      enderecoDoEsquema: (esquema, nome) => `${esquema}://localhost/${encodeURIComponent(nome)}`,
    }),
    enumerable: false,
  });
  Object.defineProperty(window, '__HUB_DUBLE__', {
    value: {
      emitir(evento, payload) {
        const lista = ouvintes.get(evento);
        let n = 0;
        for (const r of lista ? [...lista] : []) {
          r.funcao(payload);
          n += 1;
        }
        return n;
      },
    },
    enumerable: false,
  });
}

module.exports = { criarHub, scriptDaPagina, valor, falha, pendente, atraso, sequencia, adiado };
