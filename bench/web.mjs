// SPDX-License-Identifier: MIT
// The web page against the native corvane on one large file list: 16 ATR
// files of 65,535 double-density sectors (16 MiB each in the image), listed
// COPIES times over (default 44 times 16 MiB, about 700 MiB). Each round
// builds the image natively and in the page (headless Chromium, or Firefox
// with --browser firefox), then downloads the page's image; it reports the
// medians, the spread and the ratio of the page's write time to the native
// run's. A round counts only when the page's verify and compare pass and
// the downloaded file has the native image's size.
//
//   node bench/web.mjs --site build/web --corvane build/default/corvane \
//       --modules build/web-node [--rounds 3] [--copies 44] [--scratch DIR] \
//       [--browser chromium|firefox]
//
// The largest image the page builds and downloads here: --copies 256 --rounds 1
// (4 GiB; the scratch folder then needs about three times that).
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {parseArgs} from 'node:util';
import {dd, makeScratch, openPage, write} from '../tests/web/harness.mjs';

const {values: options} = parseArgs({options: {
    site: {type: 'string'}, corvane: {type: 'string'}, modules: {type: 'string'},
    rounds: {type: 'string', default: '3'}, copies: {type: 'string', default: '44'}, scratch: {type: 'string'},
    browser: {type: 'string', default: 'chromium'},
}});
const rounds = Number(options.rounds);
const copies = Number(options.copies);
const scratch = options.scratch ? fs.mkdtempSync(path.join(options.scratch, 'corvane-web-')) : makeScratch();

const disk = dd(65535, 3);
const names = [];
for (let k = 0; k < 16; ++k) {
    names.push(`big/disk${String(k).padStart(2, '0')}.atr`);
    write(scratch, names[k], disk);
}
const listed = Array.from({length: copies}, (_, k) => names[k % names.length]);
fs.writeFileSync(path.join(scratch, 'list.txt'), listed.join('\n') + '\n');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `${Math.min(...values).toFixed(2)}-${Math.max(...values).toFixed(2)}`;
const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;

const browserPage = await openPage({site: options.site, modules: options.modules, scratch,
    browserName: options.browser});
const native = [], writes = [], verify = [], compare = [], download = [];
try {
    // The page gets the same list: the folder picked until it holds COPIES,
    // with the box unticked, so that no folder begins a list of its own.
    await browserPage.page.click('#folderBreaks');
    for (let k = 0; k < Math.ceil(copies / names.length); ++k) {
        await browserPage.pickFolder(path.join(scratch, 'big'));
    }
    const extra = Math.ceil(copies / names.length) * names.length - copies;
    for (let k = 0; k < extra; ++k) {
        await browserPage.replan(() => browserPage.page.click('#fileList tbody tr:last-child button[title^="remove"]'));
    }
    for (let round = 0; round < rounds; ++round) {
        let start = process.hrtime.bigint();
        const run = spawnSync(path.resolve(options.corvane), ['list.txt', 'native.img'], {cwd: scratch});
        native.push(seconds(start));
        if (run.status !== 0) {
            throw new Error('native corvane failed');
        }
        const size = fs.statSync(path.join(scratch, 'native.img')).size;
        fs.rmSync(path.join(scratch, 'native.img'));

        const built = await browserPage.build();
        if (built.state !== 'done' || built.verdict.some(([, ok]) => ok !== 'yes')) {
            throw new Error(`the page's build failed: ${JSON.stringify(built)}`);
        }
        writes.push(built.timings.write / 1000);
        verify.push(built.timings.verify / 1000);
        compare.push(built.timings.compare / 1000);
        start = process.hrtime.bigint();
        const got = await browserPage.download('a.download[data-name="corvane.img"]', 'corvane.img');
        download.push(seconds(start));
        const gotSize = got.state === 'completed' ? fs.statSync(got.file).size : -1;
        fs.rmSync(got.file, {force: true});
        if (gotSize !== size) {
            throw new Error(`downloaded ${gotSize} bytes, the native image has ${size}`);
        }
        console.log(`round ${round + 1}: ${size} bytes; native ${native[round].toFixed(2)} s, page write ` +
            `${writes[round].toFixed(2)} s, verify ${verify[round].toFixed(2)} s, compare ${compare[round].toFixed(2)} s, ` +
            `download ` +
            `${download[round].toFixed(2)} s`);
    }
} finally {
    await browserPage.close();
    fs.rmSync(scratch, {recursive: true, force: true});
}
console.log(`native corvane      median ${median(native).toFixed(2)} s (${spread(native)})`);
console.log(`page write          median ${median(writes).toFixed(2)} s (${spread(writes)})`);
console.log(`page verify         median ${median(verify).toFixed(2)} s (${spread(verify)})`);
console.log(`page compare        median ${median(compare).toFixed(2)} s (${spread(compare)})`);
console.log(`page download       median ${median(download).toFixed(2)} s (${spread(download)})`);
console.log(`page write / native: ${(median(writes) / median(native)).toFixed(1)}`);
