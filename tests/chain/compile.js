// Compiles tests/chain/contracts with the pinned solc into build/contracts.json
// (creation code and ABI per contract). The output records a hash of
// everything that goes in (sources, settings, compiler, package lock); a run
// whose inputs hash the same leaves the output alone.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const solc = require('solc');

const here = __dirname;
const modules = path.join(here, 'node_modules');
const outDir = path.join(here, 'build');
const outFile = path.join(outDir, 'contracts.json');

const sources = {};
for (const name of fs.readdirSync(path.join(here, 'contracts')).filter((n) => n.endsWith('.sol')).sort()) {
  sources[`contracts/${name}`] = { content: fs.readFileSync(path.join(here, 'contracts', name), 'utf8') };
}
const input = {
  language: 'Solidity',
  sources,
  settings: {
    optimizer: { enabled: true, runs: 200 },
    // The periphery's own pinned OpenZeppelin (the 0.7 line), not the newer
    // one other packages hoist to the top.
    remappings: ['@openzeppelin/=@pancakeswap/v3-periphery/node_modules/@openzeppelin/'],
    outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object'] } },
  },
};

const hash = crypto.createHash('sha256');
hash.update(solc.version());
hash.update(JSON.stringify(input));
hash.update(fs.readFileSync(path.join(here, 'package-lock.json')));
const inputHash = hash.digest('hex');

if (fs.existsSync(outFile)) {
  try {
    if (JSON.parse(fs.readFileSync(outFile, 'utf8')).inputHash === inputHash) {
      console.log('[chain] fixture contracts up to date');
      process.exit(0);
    }
  } catch (e) {
    // An unreadable output is rebuilt.
  }
}

function findImports(name) {
  const file = path.join(modules, name);
  if (!file.startsWith(modules + path.sep) || !fs.existsSync(file)) return { error: `not found: ${name}` };
  return { contents: fs.readFileSync(file, 'utf8') };
}

const started = Date.now();
const output = JSON.parse(solc.compile(JSON.stringify(input), { import: findImports }));
const errors = (output.errors || []).filter((e) => e.severity === 'error');
if (errors.length) {
  for (const e of errors) console.error(e.formattedMessage || e.message);
  process.exit(1);
}
const contracts = {};
for (const [file, unit] of Object.entries(output.contracts || {})) {
  if (!file.startsWith('contracts/')) continue;
  for (const [name, c] of Object.entries(unit)) {
    if (c.evm.bytecode.object) contracts[name] = { abi: c.abi, bytecode: c.evm.bytecode.object };
  }
}
fs.mkdirSync(outDir, { recursive: true });
const tmp = `${outFile}.${process.pid}.tmp`;
fs.writeFileSync(tmp, JSON.stringify({ inputHash, compiler: solc.version(), contracts }));
fs.renameSync(tmp, outFile);
console.log(`[chain] compiled ${Object.keys(contracts).length} fixture contracts in ${((Date.now() - started) / 1000).toFixed(1)} s`);
