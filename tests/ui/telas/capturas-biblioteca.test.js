'use strict';
// Capturas da biblioteca, do gerenciamento, dos downloads e da conta a
// 1440 x 900, em build/ui-capturas/ (as outras telas: capturas.test.js).
// Cada caso confere que a tela chegou inteira (o seletor que só existe
// depois dos dados) e, no fim, que não houve problema na página.

const { capturarTelas } = require('./util');
const { falha, pendente } = require('../apoio/hub');
const dados = require('../apoio/dados');


// Leva a página de uma tela a outra como o usuário faria, pelo script dela.
const ir = (s, tela, args) => s.page.evaluate(([n, a]) => ir(n, a), [tela, args || {}]);

const CASOS = [
  ['16-biblioteca', {}, (s) => ir(s, 'biblioteca'), '.lista-biblioteca'],
  ['17-biblioteca-progresso', { instalar: pendente() }, async (s) => {
    await ir(s, 'biblioteca');
    await s.page.click('[data-acao="instalar"][data-produto="eco-de-fita"]');
    await s.hub.esperarChamada('instalar');
    await s.hub.emitir('download', { produto: 'eco-de-fita', feitos: 1800000, total: 4404019, fase: 'baixando' });
  }, '#prog-eco-de-fita [data-pct]'],
  ['18-gerenciar-visao-geral', {}, (s) => ir(s, 'computadores', { id: 'tornavex-vitrine' }), '.grade-valores'],
  ['19-gerenciar-versoes', {}, (s) => ir(s, 'computadores', { id: 'tornavex-vitrine', aba: 'versoes' }), '.versao-linha'],
  ['20-downloads', { instalar: pendente() }, async (s) => {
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

capturarTelas(CASOS);
