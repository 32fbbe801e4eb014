// Runs the Khronos glTF-Validator over exported files and prints its report:
// the counts, then every message. Exits 1 when any file has an error or a
// warning (infos and hints are listed but pass).
//
//   node viewer/test/validate.mjs FILE.glb... [--report FILE.json]
import { readFile, writeFile } from 'node:fs/promises';
import { basename } from 'node:path';
const validator = await import('gltf-validator').then((m) => m.default, () => {
  console.error('validate: the viewer\'s npm packages are missing (install them with: bash scripts/setup.sh --web)');
  process.exit(1);
});

const args = process.argv.slice(2);
const files = [];
let reportFile = null;
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--report') reportFile = args[++i];
  else files.push(args[i]);
}
if (files.length === 0) {
  console.error('usage: node validate.mjs FILE.glb... [--report FILE.json]');
  process.exit(2);
}

let failed = false;
const reports = {};
for (const file of files) {
  let bytes;
  try {
    bytes = new Uint8Array(await readFile(file));
  } catch (e) {
    console.error(`${file}: cannot read (${e.message})`);
    failed = true;
    continue;
  }
  const report = await validator.validateBytes(bytes, { uri: basename(file), maxIssues: 0 });
  reports[file] = report;
  const i = report.issues;
  console.log(`${file}: glTF-Validator ${report.validatorVersion}: ` +
    `${i.numErrors} errors, ${i.numWarnings} warnings, ${i.numInfos} infos, ${i.numHints} hints`);
  const severities = ['error', 'warning', 'info', 'hint'];
  for (const m of i.messages) console.log(`  ${severities[m.severity]} ${m.code} ${m.pointer ?? ''}: ${m.message}`);
  const info = report.info ?? {};
  console.log(`  ${info.totalTriangleCount ?? '?'} triangles, ${info.totalVertexCount ?? '?'} vertices, ` +
    `${info.animationCount ?? 0} animations, ${info.materialCount ?? 0} materials`);
  if (i.numErrors > 0 || i.numWarnings > 0) failed = true;
}
if (reportFile) await writeFile(reportFile, JSON.stringify(reports, null, 2));
process.exit(failed ? 1 : 0);
