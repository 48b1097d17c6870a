#!/usr/bin/env node
// Reads the updater's PowerShell scripts with the tree-sitter PowerShell grammar (no PowerShell
// runs here) and checks them against the command lines the updater really passed:
//   node tools/check-powershell-scripts.js --calls CALLS.jsonl SCRIPT.ps1...
// CALLS.jsonl holds one {"argv": [...]} per call, as tools/windows-tests.sh's stand-in PowerShell
// recorded them. Each script must parse without an error or missing node; its argument loop (the
// scripts read $args, not a param() block) gives the words it accepts and which of them take a
// value; every recorded call of the script is then read the way that loop reads it and must be
// accepted, with what the script needs for the action. The 32-bit relaunch of queue_hotsync.ps1
// must pass PowerShell the updater's own options. Prints one line per check; exit status 1 when
// one fails. The packages come from tools/package.json (tools/setup.sh installs them).
'use strict';

const fs = require('fs');
const path = require('path');
const Parser = require('tree-sitter');
// The grammar's own entry is an ES module with top-level await; its native binding is loaded
// directly, as that entry does.
const PowerShell = require('node-gyp-build')(path.dirname(require.resolve('tree-sitter-powershell/package.json')));

const POWERSHELL_OPTIONS = ['-NoProfile', '-NonInteractive', '-ExecutionPolicy', 'Bypass', '-File'];

let failures = 0;
function check(condition, what) {
  console.log(`${condition ? 'ok' : 'FAILED'}: ${what}`);
  if (!condition) failures += 1;
}

function descendants(node, type) {
  return node.descendantsOfType(type);
}

// The text of a string literal without its quotes ('x' or "x" without expansions).
function literal(node) {
  const text = node.text;
  return text.length >= 2 && (text[0] === "'" || text[0] === '"') ? text.slice(1, -1) : text;
}

function problems(root) {
  const found = [];
  const visit = (node) => {
    if (node.type === 'ERROR' || node.isMissing) {
      found.push(`${node.isMissing ? 'missing' : 'error'} at line ${node.startPosition.row + 1}` +
        ` column ${node.startPosition.column + 1}: ${JSON.stringify(node.text.slice(0, 40))}`);
    }
    for (let i = 0; i < node.childCount; i += 1) visit(node.child(i));
  };
  visit(root);
  return found;
}

// The loop over $args: each clause of its if statement names the words it takes (compared with
// -eq or -in) and whether the next argument is its value ($i++ in the clause's block).
function argument_words(root) {
  const loop = descendants(root, 'for_statement').find((node) => {
    const condition = node.childForFieldName('for_condition');
    return condition !== null && condition.text.includes('$args.Count');
  });
  if (!loop) return null;
  const decision = descendants(loop, 'if_statement')[0];
  if (!decision) return null;
  const clauses = [decision, ...descendants(decision, 'elseif_clause')];
  const words = new Map();
  let refuses_others = false;
  for (const clause of clauses) {
    const condition = clause.childForFieldName('condition');
    const block = clause.namedChildren.find((child) => child.type === 'statement_block');
    if (!condition || !block) continue;
    const operators = descendants(condition, 'comparison_operator').map((node) => node.text.toLowerCase());
    if (!operators.some((op) => op === '-eq' || op === '-in')) continue;
    const takes_value = /\$i\+\+/.test(block.text);
    for (const string of descendants(condition, 'string_literal')) words.set(literal(string), takes_value);
  }
  const otherwise = decision.childForFieldName('else_clause') ||
    decision.namedChildren.find((child) => child.type === 'else_clause');
  if (otherwise && /Unknown argument/.test(otherwise.text)) refuses_others = true;
  return { words, refuses_others };
}

// Reads the script's arguments as its loop does: the words seen, with their values.
function read_arguments(argumentsList, grammar) {
  const seen = new Map();
  for (let i = 0; i < argumentsList.length; i += 1) {
    const word = argumentsList[i];
    // PowerShell compares with -eq without regard to case.
    const known = [...grammar.words.keys()].find((w) => w.toLowerCase() === word.toLowerCase());
    if (known === undefined) return { error: `unknown argument ${JSON.stringify(word)}` };
    if (grammar.words.get(known)) {
      if (i + 1 >= argumentsList.length) return { error: `${known} without its value` };
      i += 1;
      seen.set(known, argumentsList[i]);
    } else {
      seen.set(known, true);
    }
  }
  return { seen };
}

// What each script needs beyond its words, as its usage check and header say.
const NEEDS = {
  'queue_hotsync.ps1': (seen) => seen.has('-ListUsers') || (seen.has('-PdbPath') && seen.has('-PalmUser')),
  'manage_auto_update.ps1': (seen) => {
    const actions = ['Install', 'Remove'].filter((a) => seen.has(a));
    if (actions.length === 0 || !seen.has('-TaskName')) return false;
    if (seen.has('Install')) return ['-ExecutablePath', '-Arguments', '-WorkingDirectory'].every((o) => seen.has(o));
    return true;
  },
};

function main() {
  const argv = process.argv.slice(2);
  const at = argv.indexOf('--calls');
  if (at < 0 || at + 1 >= argv.length) {
    console.error('usage: check-powershell-scripts.js --calls CALLS.jsonl SCRIPT.ps1...');
    process.exit(2);
  }
  const calls = fs.readFileSync(argv[at + 1], 'utf8').split('\n').filter((line) => line !== '')
    .map((line) => JSON.parse(line).argv);
  const scripts = argv.filter((_, k) => k !== at && k !== at + 1);
  const parser = new Parser();
  parser.setLanguage(PowerShell);
  let checked_calls = 0;
  for (const script of scripts) {
    const name = path.basename(script);
    const tree = parser.parse(fs.readFileSync(script, 'utf8'));
    const found = problems(tree.rootNode);
    check(found.length === 0, `${name} parses without error or missing nodes${found.length ? ': ' + found.join('; ') : ''}`);
    const grammar = argument_words(tree.rootNode);
    check(grammar !== null && grammar.words.size > 0 && grammar.refuses_others,
      `${name} reads its words from $args and refuses others: ` +
      (grammar ? [...grammar.words].map(([w, v]) => (v ? `${w} <value>` : w)).join(', ') : 'no argument loop'));
    if (!grammar) continue;
    const mine = calls.filter((call) => {
      const file = call.indexOf('-File');
      return file > 0 && path.win32.basename(call[file + 1] || '').toLowerCase() === name.toLowerCase();
    });
    check(mine.length > 0, `${name}: ${mine.length} recorded call(s)`);
    for (const call of mine) {
      const file = call.indexOf('-File');
      const shown = call.slice(file + 2).map((a) => JSON.stringify(a)).join(' ');
      check(JSON.stringify(call.slice(1, file + 1)) === JSON.stringify(POWERSHELL_OPTIONS) &&
        path.win32.isAbsolute(call[file + 1]), `${name}: PowerShell options and an absolute script path before ${shown}`);
      const read = read_arguments(call.slice(file + 2), grammar);
      check(!read.error && NEEDS[name] !== undefined && NEEDS[name](read.seen),
        `${name} accepts ${shown}${read.error ? ': ' + read.error : ''}`);
      checked_calls += 1;
    }
    if (name === 'queue_hotsync.ps1') {
      // The 32-bit PowerShell is started with the options the updater gives the 64-bit one.
      const again = descendants(tree.rootNode, 'assignment_expression')
        .find((node) => /^\$again\s*=/.test(node.text));
      const words = again ? descendants(again, 'string_literal').map(literal) : [];
      check(JSON.stringify(words) === JSON.stringify(POWERSHELL_OPTIONS) && /\$MyInvocation\.MyCommand\.Path/.test(again.text),
        `${name}: the 32-bit relaunch passes ${words.join(' ')} and the script's own path`);
    }
  }
  check(checked_calls === calls.length, `every recorded call (${calls.length}) went to one of the scripts`);
  process.exit(failures === 0 ? 0 : 1);
}

main();
