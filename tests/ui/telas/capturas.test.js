'use strict';
// Uma captura de cada tela a 1440 x 900, em build/ui-capturas/, para revisão a
// olho. Cada caso também confere que a tela chegou inteira (o seletor que só
// existe depois dos dados) e, no fim, que não houve problema na página.

const test = require('node:test');
const { abrirPagina } = require('../apoio/navegador');
const { falha } = require('../apoio/hub');
const dados = require('../apoio/dados');

const AGORA = new Date('2026-12-14T15:00:00-03:00');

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
  ['16-biblioteca', {}, (s) => ir(s, 'biblioteca'), '.lista-biblioteca'],
  ['17-biblioteca-progresso', { instalar: (() => { const { pendente } = require('../apoio/hub'); return pendente(); })() }, async (s) => {
    await ir(s, 'biblioteca');
    await s.page.click('[data-acao="instalar"][data-produto="eco-de-fita"]');
    await s.hub.esperarChamada('instalar');
    await s.hub.emitir('download', { produto: 'eco-de-fita', feitos: 1800000, total: 4404019, fase: 'baixando' });
  }, '#prog-eco-de-fita [data-pct]'],
  ['18-gerenciar-visao-geral', {}, (s) => ir(s, 'computadores', { id: 'tornavex-vitrine' }), '.grade-valores'],
  ['19-gerenciar-versoes', {}, (s) => ir(s, 'computadores', { id: 'tornavex-vitrine', aba: 'versoes' }), '.versao-linha'],
  ['20-downloads', { instalar: (() => { const { pendente } = require('../apoio/hub'); return pendente(); })() }, async (s) => {
    await ir(s, 'biblioteca');
    await s.page.click('[data-acao="instalar"][data-produto="eco-de-fita"]');
    await s.hub.esperarChamada('instalar');
    await ir(s, 'downloads');
    await s.hub.emitir('download', { produto: 'eco-de-fita', feitos: 3100000, total: 4404019, fase: 'baixando' });
  }, '.lista-downloads'],
  ['21-downloads-vazio', {}, (s) => ir(s, 'downloads'), '.vazio'],
  ['22-conta', {}, (s) => ir(s, 'conta'), '.assinatura'],
  ['23-conta-sem-assinaturas', { assinaturas: falha('sem conexão com o servidor; confira a internet') }, (s) => ir(s, 'conta'), '.aviso-falha'],
];

for (const [nome, respostas, preparo, seletor] of CASOS) {
  test(`captura ${nome}`, async (t) => {
    const s = await abrirPagina(t, { respostas, relogio: AGORA });
    await s.avancar(50);
    if (preparo) await preparo(s);
    await s.avancar(50);
    await s.page.waitForSelector(seletor, { state: 'attached' });
    await s.capturar(nome);
  });
}
