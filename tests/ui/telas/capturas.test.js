'use strict';
// Uma captura de cada tela a 1440 x 900, em build/ui-capturas/, para revisão a
// olho. Cada caso também confere que a tela chegou inteira (o seletor que só
// existe depois dos dados) e, no fim, que não houve problema na página.

const { capturarTelas } = require('./util');
const { falha } = require('../apoio/hub');
const dados = require('../apoio/dados');


// Leva a página de uma tela a outra como o usuário faria, pelo script dela.
const ir = (s, tela, args) => s.page.evaluate(([n, a]) => ir(n, a), [tela, args || {}]);

function pedidoCom(extras) {
  const o = dados.pedido(extras);
  return { ver_pedido: o, biblioteca: { ...dados.biblioteca(), pedidos: [o] } };
}

const CASOS = [
  // nome, respostas, preparo, seletor que prova que a tela chegou
  ['01-entrar', { sessao: null }, null, '.lado form[data-form="entrar"]'],
  ['02-criar-conta', { sessao: null }, async (s) => s.page.click('[data-modo="criar"]'), 'form[data-form="criar"]'],
  ['03-sem-conexao', { sessao: falha('sem conexão com o servidor; confira a internet') }, null, '[data-acao="reiniciar"]'],
  ['04-loja', {}, null, '.hero .hero-slide.ativa'],
  ['05-produto-vitrine', {}, (s) => ir(s, 'produto', { id: 'tornavex-vitrine' }), '#galeria-foto'],
  ['06-produto-orgao', { biblioteca: dados.bibliotecaVazia() }, (s) => ir(s, 'produto', { id: 'orgao-classico' }), '#galeria-conta'],
  ['07-produto-assinatura', { biblioteca: dados.bibliotecaVazia() }, (s) => ir(s, 'produto', { id: 'eco-de-fita' }), '#compra-opcao'],
  ['08-produto-pre-venda', { biblioteca: dados.bibliotecaVazia() }, (s) => ir(s, 'produto', { id: 'cordas-de-camara' }), '.col-compra [data-acao="comprar"]'],
  ['09-pedido-aguardando-link', pedidoCom({ provedor: 'manual' }), (s) => ir(s, 'pedido', { id: dados.PEDIDO_ID }), '.chamada [data-acao="link"]'],
  ['10-pedido-mercadopago', pedidoCom({}), (s) => ir(s, 'pedido', { id: dados.PEDIDO_ID, produto: 'orgao-classico', nome: 'Órgão Clássico' }), '.chamada [data-acao="checkout"]'],
  ['11-pedido-novo', pedidoCom({ situacao: 'novo', provedor: 'manual' }), (s) => ir(s, 'pedido', { id: dados.PEDIDO_ID }), '.passo.atual'],
  ['12-pedido-liberado', pedidoCom({ situacao: 'liberado' }), (s) => ir(s, 'pedido', { id: dados.PEDIDO_ID }), '.feito-ate.e3'],
  ['13-pedido-reservado', pedidoCom({ produto: 'cordas-de-camara', situacao: 'liberado', lancamento: { pre_venda: true, conteudo_disponivel: false, data_prevista: '2027-03-15' } }), (s) => ir(s, 'pedido', { id: dados.PEDIDO_ID }), '.feito-ate.e2'],
  ['14-pedido-base-necessaria', pedidoCom({ produto: 'vitrine-jazz', situacao: 'liberado', relacao: { tipo: 'extensao', produto_base: 'orgao-classico', base_nome: 'Órgão Clássico' } }), (s) => ir(s, 'pedido', { id: dados.PEDIDO_ID }), '.aviso-base'],
  ['15-pedido-encerrado', pedidoCom({ situacao: 'cancelado' }), (s) => ir(s, 'pedido', { id: dados.PEDIDO_ID }), '.cartao [data-ir="loja"]'],
];

capturarTelas(CASOS);
