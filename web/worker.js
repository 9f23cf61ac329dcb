// SPDX-License-Identifier: MIT
// Appended to emscripten's loader (after createCorvane is defined), so that
// corvane.js is both the module and the page's Worker. The page starts one
// Worker per job and ends it when the job is done (or cancelled):
//
//   {type: 'plan', inputs, listText, imageName}
//       corvane's file list phase and plan, as the JSON object that the
//       module's plan command prints (WebMain.cpp), parsed: `plan`
//   {type: 'build', inputs, listText, runId, imageName, split, layoutName,
//    imageBytes, imageFiles}
//       corvane writes the image (and the layout file) into the browser's
//       origin-private file system, then corvane-inspect verifies it and
//       compares it with the file list; imageBytes and imageFiles are the
//       plan's: the image's size and the number of files it is written to
//   {type: 'folder', inputs, folder, breaks}
//       the file list that the folder (a path of the inputs) makes by
//       corvane's rule for a folder, one line each
//
// inputs are {path, file}: the File objects the user picked, mounted
// read-only under /in at their paths (emscripten's WORKERFS reads each
// piece from the File when the program reads it, nothing is copied first).
//
// Run by node instead (the build's test emulator), corvane.js is the
// command line: `node corvane.js corvane|inspect|plan|folder ARGS...`,
// with the current directory reachable under relative names.
/* global createCorvane, WorkerGlobalScope */
(function () {
    'use strict';

    // Error numbers of emscripten's file system (WASI's numbering).
    const EEXIST = 20, EINVAL = 28, EIO = 29, ENOENT = 44, ENOSPC = 51,
        ENOTEMPTY = 55, EPERM = 63;
    const kDirMode = 0o040777;

    // The output folder: a small file system of emscripten's kind whose
    // regular files are files of the origin-private file system, written
    // and read through their sync access handles. corvane's writer, the
    // layout file and corvane-inspect use it through stdio like any other
    // folder, so their code is the command line's.
    //
    // Opening a file of the private file system is asynchronous, the
    // program's calls are not: the files are opened before the run, as a
    // pool, and each file the program creates takes the next one. Names,
    // renames and removals live in this folder only; after the run each
    // name is matched with the private file that holds its bytes. A name
    // the program removes (a failed run's partial image, a temporary name)
    // gives its file back, emptied.
    function makeOutputFS(FS, pool, onWrite) {
        const fail = (code) => new FS.ErrnoError(code);
        const take = () => {
            const entry = pool.find((candidate) => !candidate.used);
            if (!entry) {
                throw fail(ENOSPC);
            }
            entry.used = true;
            entry.access.truncate(0);
            return entry;
        };
        const release = (node) => {
            if (node.entry) {
                node.entry.access.truncate(0);
                node.entry.used = false;
                node.entry = null;
            }
        };
        const access = (node) => {
            if (!node.entry) {
                throw fail(EIO);
            }
            return node.entry.access;
        };
        const sizeOf = (node) => (FS.isDir(node.mode) ? 4096 : access(node).getSize());
        const seek = (stream, offset, whence) => {
            let position = offset;
            if (whence === 1) {
                position += stream.position;
            } else if (whence === 2) {
                position += sizeOf(stream.node);
            }
            if (position < 0) {
                throw fail(EINVAL);
            }
            return position;
        };
        const fileStreamOps = {
            read(stream, buffer, offset, length, position) {
                return access(stream.node).read(buffer.subarray(offset, offset + length), {at: position});
            },
            write(stream, buffer, offset, length, position) {
                let written;
                try {
                    written = access(stream.node).write(buffer.subarray(offset, offset + length), {at: position});
                } catch (error) {
                    throw fail(error && error.name === 'QuotaExceededError' ? ENOSPC : EIO);
                }
                onWrite(written);
                return written;
            },
            llseek: seek,
            close(stream) {
                if (stream.node.entry) {
                    stream.node.entry.access.flush();
                }
            },
        };
        const dirStreamOps = {llseek: seek};
        const nodeOps = {
            getattr(node) {
                const time = new Date(node.timestamp);
                const size = sizeOf(node);
                return {dev: 2, ino: node.id, mode: node.mode, nlink: 1, uid: 0, gid: 0, rdev: 0, size,
                    atime: time, mtime: time, ctime: time, blksize: 4096, blocks: Math.ceil(size / 4096)};
            },
            setattr(node, attr) {
                if (attr.mode !== undefined) {
                    node.mode = attr.mode;
                }
                if (attr.timestamp !== undefined) {
                    node.timestamp = attr.timestamp;
                }
                if (attr.size !== undefined && FS.isFile(node.mode)) {
                    access(node).truncate(attr.size);
                }
            },
            lookup() {
                throw fail(ENOENT);
            },
            mknod(parent, name, mode) {
                return createNode(parent, name, mode);
            },
            rename(node, newDir, newName) {
                const replaced = newDir.contents[newName];
                if (replaced) {
                    if (FS.isDir(replaced.mode) && Object.keys(replaced.contents).length > 0) {
                        throw fail(ENOTEMPTY);
                    }
                    release(replaced);
                    FS.hashRemoveNode(replaced);
                }
                delete node.parent.contents[node.name];
                newDir.contents[newName] = node;
                node.name = newName;
                node.parent = newDir;
                newDir.timestamp = Date.now();
            },
            unlink(parent, name) {
                release(parent.contents[name]);
                delete parent.contents[name];
                parent.timestamp = Date.now();
            },
            rmdir(parent, name) {
                if (Object.keys(parent.contents[name].contents).length > 0) {
                    throw fail(ENOTEMPTY);
                }
                delete parent.contents[name];
            },
            readdir(node) {
                return ['.', '..'].concat(Object.keys(node.contents));
            },
            symlink() {
                throw fail(EPERM);
            },
            readlink() {
                throw fail(EINVAL);
            },
        };
        function createNode(parent, name, mode) {
            if (!FS.isDir(mode) && !FS.isFile(mode)) {
                throw fail(EPERM);
            }
            if (parent && parent.contents[name]) {
                throw fail(EEXIST);
            }
            const entry = FS.isFile(mode) ? take() : null;
            const node = FS.createNode(parent, name, mode, 0);
            node.node_ops = nodeOps;
            node.timestamp = Date.now();
            if (entry) {
                node.entry = entry;
                node.stream_ops = fileStreamOps;
            } else {
                node.contents = {};
                node.stream_ops = dirStreamOps;
            }
            if (parent) {
                parent.contents[name] = node;
            }
            return node;
        }
        return {
            mount() {
                return createNode(null, '/', kDirMode);
            },
            // Every regular file under `node` by its path below the folder.
            files(node = null, prefix = '') {
                const dir = node || this.root;
                let found = [];
                for (const [name, child] of Object.entries(dir.contents)) {
                    if (FS.isDir(child.mode)) {
                        found = found.concat(this.files(child, prefix + name + '/'));
                    } else if (child.entry) {
                        found.push({name: prefix + name, entry: child.entry});
                    }
                }
                return found;
            },
        };
    }

    // Runs one program of the module and gathers what it prints.
    function run(module, args, post) {
        const lines = [];
        module.printLine = (line) => {
            lines.push(line);
            post({type: 'line', line});
        };
        let status;
        try {
            status = module.callMain(args);
        } catch (error) {
            // An abort: the module cannot be used any further.
            lines.push(String(error));
            status = 70;
        }
        return {status: status === undefined ? 0 : status, lines};
    }

    async function loadModule() {
        const module = {printLine: () => {}, noInitialRun: true};
        module.print = (line) => module.printLine(line);
        module.printErr = (line) => module.printLine(line);
        await createCorvane(module);
        return module;
    }

    // Each read of a File costs a round trip to the browser, whatever its
    // size: a program that reads an ATR file a few KiB at a time (through
    // a stream's buffer) would spend minutes on a large list. So the input
    // folder reads ahead: one window of the last file read is kept, and
    // smaller reads inside it are served from there. One window in all, so
    // the memory stays bounded whatever the number of files.
    //
    // Only a read that goes on where the window ends (a walk through the
    // file) takes a whole window; a first read takes what it asks for, at
    // least kFirstWindow: the check of every header reads each file's first
    // bytes long before its copy (or compare) reads it again from the
    // start, and a whole window there was read twice for every file, a
    // quarter of all the bytes of a list of 16 MiB images.
    const kReadAhead = 4 << 20;
    const kFirstWindow = 64 << 10;
    function readAhead(workerfs) {
        if (workerfs.readAheadWindow !== undefined) {
            return;
        }
        const plainRead = workerfs.stream_ops.read;
        let reader = null;
        workerfs.readAheadWindow = null;
        workerfs.stream_ops.read = function (stream, buffer, offset, length, position) {
            const blob = stream.node.contents;
            if (length >= kReadAhead || position >= blob.size) {
                return plainRead.call(this, stream, buffer, offset, length, position);
            }
            let window = workerfs.readAheadWindow;
            const end = window && window.start + window.bytes.length;
            if (!window || window.node !== stream.node || position < window.start || position >= end ||
                (position + length > end && end < blob.size)) {
                const walks = window && window.node === stream.node && position >= window.start && position <= end;
                const size = walks ? kReadAhead : Math.max(length, kFirstWindow);
                reader = reader || new FileReaderSync();
                const bytes = reader.readAsArrayBuffer(blob.slice(position, Math.min(blob.size, position + size)));
                window = workerfs.readAheadWindow = {node: stream.node, start: position, bytes: new Uint8Array(bytes)};
            }
            const from = position - window.start;
            const count = Math.min(length, window.bytes.length - from);
            buffer.set(window.bytes.subarray(from, from + count), offset);
            return count;
        };
    }

    function mountInputs(module, inputs, listText) {
        const FS = module.FS;
        FS.mkdir('/in');
        readAhead(FS.filesystems.WORKERFS);
        FS.mount(FS.filesystems.WORKERFS, {blobs: inputs.map((input) => ({name: input.path, data: input.file}))}, '/in');
        FS.writeFile('/list.txt', listText);
    }

    async function plan(job, post) {
        const module = await loadModule();
        mountInputs(module, job.inputs, job.listText);
        const result = run(module, ['plan', '/list.txt', job.imageName], post);
        // One JSON object; none after an abort, whose lines say what happened.
        try {
            result.plan = JSON.parse(result.lines.join('\n'));
        } catch (error) {
            result.plan = null;
        }
        return result;
    }

    async function folder(job, post) {
        const module = await loadModule();
        mountInputs(module, job.inputs, '');
        return run(module, ['folder', '/in/' + job.folder].concat(job.breaks ? [] : ['flat']), post);
    }

    async function build(job, post) {
        const module = await loadModule();
        mountInputs(module, job.inputs, job.listText);
        const FS = module.FS;
        const imageBytes = job.imageBytes;
        const imageFiles = job.imageFiles;
        // Room for every file the run writes twice over (the writer keeps
        // a final name taken while it writes beside it under a temporary
        // one) and a few more.
        const poolSize = 2 * (imageFiles + (job.layoutName ? 1 : 0)) + 4;
        const root = await navigator.storage.getDirectory();
        const pool = [];
        try {
            for (let k = 0; k < poolSize; ++k) {
                const opfsName = `corvane-${job.runId}-${k}`;
                const handle = await root.getFileHandle(opfsName, {create: true});
                pool.push({opfsName, access: await handle.createSyncAccessHandle(), used: false});
            }
        } catch (error) {
            for (const entry of pool) {
                entry.access.close();
            }
            throw error;
        }

        // Progress: bytes written while building, bytes read while checking.
        let phase = 'build';
        let done = 0;
        let posted = 0;
        const step = Math.max(imageBytes / 200, 1 << 20);
        const onWrite = (count) => {
            done += count;
            if (done - posted >= step) {
                posted = done;
                post({type: 'progress', phase, done, total: imageBytes});
            }
        };
        const outFS = makeOutputFS(FS, pool, onWrite);
        FS.mkdir('/out');
        outFS.root = FS.mount(outFS, {}, '/out');

        const image = '/out/' + job.imageName;
        const args = ['corvane'];
        if (job.split) {
            args.push('-s');
        }
        if (job.layoutName) {
            args.push('-L', '/out/' + job.layoutName);
        }
        args.push('/list.txt', image);
        // Milliseconds each program took, for the page to show.
        const timed = (programArgs) => {
            const start = performance.now();
            const outcome = run(module, programArgs, post);
            outcome.ms = performance.now() - start;
            return outcome;
        };
        const result = timed(args);
        post({type: 'progress', phase, done, total: imageBytes});
        if (result.status === 0) {
            // The checks read the image through the same folder.
            phase = 'verify';
            done = posted = 0;
            result.verify = timed(['inspect', 'verify', image]);
            phase = 'compare';
            done = posted = 0;
            result.compare = timed(['inspect', 'compare', '/list.txt', image]);
        }

        const outputs = result.status === 0 ? outFS.files() : [];
        const kept = new Set(outputs.map((output) => output.entry));
        result.outputs = outputs.map((output) => ({name: output.name, opfsName: output.entry.opfsName,
            size: output.entry.access.getSize()}));
        for (const entry of pool) {
            entry.access.flush();
            entry.access.close();
            if (!kept.has(entry)) {
                await root.removeEntry(entry.opfsName);
            }
        }
        return result;
    }

    // NODEFS reads each piece into a Buffer it makes over the whole memory
    // first; node reads into the memory's own view as well, and a compare
    // reads tens of thousands of pieces.
    function nodeReads(FS, nodefs) {
        const fs = require('fs');
        nodefs.stream_ops.read = (stream, buffer, offset, length, position) => {
            if (length === 0) {
                return 0;
            }
            try {
                return fs.readSync(stream.nfd, buffer, offset, length, position);
            } catch (error) {
                throw new FS.ErrnoError(nodefs.convertNodeCode(error));
            }
        };
    }

    // The lines the programs print, to the standard output. Node's
    // process.stdout takes two milliseconds to make at its first use, ten
    // times the write of a short report: the lines are written straight to
    // the descriptor instead, and only an output that cannot take them at
    // once (a non-blocking pipe that is full) gets the stream, for that
    // line's rest and every later one, in order.
    function nodePrintLine() {
        const fs = require('fs');
        let stream = null;
        return (line) => {
            let text = Buffer.from(line + '\n');
            while (!stream && text.length > 0) {
                try {
                    text = text.subarray(fs.writeSync(1, text));
                } catch (error) {
                    if (error.code !== 'EAGAIN') {
                        throw error;
                    }
                    stream = process.stdout;
                }
            }
            if (stream && text.length > 0) {
                stream.write(text);
            }
        };
    }

    const isWorker = typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope;
    if (isWorker) {
        self.onmessage = async (event) => {
            const post = (message) => self.postMessage(message);
            const job = event.data;
            try {
                const result = await ({plan, build, folder})[job.type](job, post);
                post(Object.assign({type: 'done'}, result));
            } catch (error) {
                post({type: 'failed', message: String((error && error.message) || error)});
            }
        };
    } else if (typeof process === 'object' && process.versions && process.versions.node) {
        // The command line under node: the host's files through NODEFS.
        //
        // Emscripten's file system makes its /dev/random from the global
        // crypto when the module starts, and node builds that object (all
        // of Web Crypto) the first time it is touched: a millisecond and a
        // half of every run, for a device the programs never read. Here it
        // is built when something first draws a random number.
        const randomValues = (array) => require('crypto').webcrypto.getRandomValues(array);
        Object.defineProperty(globalThis, 'crypto',
            {configurable: true, enumerable: true, writable: true, value: {getRandomValues: randomValues}});
        loadModule().then((module) => {
            module.printLine = nodePrintLine();
            const FS = module.FS;
            FS.mkdir('/host');
            nodeReads(FS, FS.filesystems.NODEFS);
            FS.mount(FS.filesystems.NODEFS, {root: '/'}, '/host');
            FS.chdir('/host' + process.cwd());
            const status = module.callMain(process.argv.slice(2));
            process.exitCode = status === undefined ? 0 : status;
        });
    }
})();
