#!/usr/bin/env python3
"""Builds one MSI with wixl, and fails on any warning of it.

  make-msi.py --wxs SOURCE --version X.Y.Z --host nxNMHost.exe --manifest nxNMHost.json
              --firefox-manifest nxNMHost.firefox.json --xpi nxnmhost-firefox.xpi
              --copyright FILE --extension DIR --output OUT.msi

wixl drops attributes and elements it does not know with only a warning and
still exits 0: the installer would silently lack what its source asks for.
The source takes its files by names relative to itself, so they are staged
beside a copy of it: nxNMHost.exe, nxNMHost.json, nxNMHost.firefox.json,
nxnmhost-firefox.xpi (the extension's Firefox build), copyright.txt and the
extension's folder, whose components a generated fragment lists (the folder's
files change without the source changing). The product code is derived from
the source's name and the version: the same version always builds the same
product, and every version is another product, as a major upgrade needs.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid
from xml.sax.saxutils import quoteattr

NAMESPACE = uuid.uuid5(uuid.NAMESPACE_URL, 'nxNMHost/msi')


def guid(*parts):
    return str(uuid.uuid5(NAMESPACE, '/'.join(parts))).upper()


def extension_fragment(scope, folder):
    """Components for the extension's folder tree below EXTENSIONDIR: one per
    folder, each removing its folder on uninstall."""
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">', '  <Fragment>',
             '    <DirectoryRef Id="EXTENSIONDIR">']
    components = []

    def walk(relative, directory_id, indent):
        path = os.path.join(folder, relative)
        entries = sorted(os.listdir(path))
        component = f'Extension{len(components)}'
        components.append(component)
        lines.append(f'{indent}<Component Id="{component}" Guid="{guid(scope, "extension", relative)}" Win64="yes">')
        files = [entry for entry in entries if os.path.isfile(os.path.join(path, entry))]
        for index, name in enumerate(files):
            source = os.path.join('extension', relative, name).replace(os.sep, '/')
            key = ' KeyPath="yes"' if index == 0 else ''
            lines.append(f'{indent}  <File Id="{component}_{index}" Name={quoteattr(name)} '
                         f'Source={quoteattr(source)}{key} />')
        if not files:
            lines.append(f'{indent}  <CreateFolder />')
        lines.append(f'{indent}  <RemoveFolder Id="{component}_Folder" On="uninstall" />')
        lines.append(f'{indent}</Component>')
        for name in entries:
            if os.path.isdir(os.path.join(path, name)):
                child = f'ExtensionDir{len(components)}'
                lines.append(f'{indent}<Directory Id="{child}" Name={quoteattr(name)}>')
                walk(os.path.join(relative, name), child, indent + '  ')
                lines.append(f'{indent}</Directory>')

    walk('', 'EXTENSIONDIR', '      ')
    lines += ['    </DirectoryRef>', '    <ComponentGroup Id="Extension">']
    lines += [f'      <ComponentRef Id="{component}" />' for component in components]
    lines += ['    </ComponentGroup>', '  </Fragment>', '</Wix>', '']
    return '\n'.join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    for name in ('wxs', 'version', 'host', 'manifest', 'firefox-manifest', 'xpi', 'copyright', 'extension',
                 'output'):
        parser.add_argument('--' + name, required=True)
    args = parser.parse_args()
    if not re.fullmatch(r'\d{1,3}\.\d{1,3}\.\d{1,5}', args.version):
        parser.error(f'the version "{args.version}" is not X.Y.Z (at most 255.255.65535)')
    for path in (args.wxs, args.host, args.manifest, args.firefox_manifest, args.xpi, args.copyright):
        if not os.path.isfile(path):
            parser.error(f'{path} is missing')
    if not os.path.isfile(os.path.join(args.extension, 'manifest.json')):
        parser.error(f'{args.extension} holds no extension (no manifest.json)')
    with open(args.wxs, encoding='utf-8') as file:
        source = file.read()
    # wixl writes HKMU wrongly, and Wine then skips the value silently.
    if 'HKMU' in source:
        parser.error(f'{args.wxs} uses HKMU; write HKLM or HKCU')
    scope = os.path.splitext(os.path.basename(args.wxs))[0]
    output = os.path.abspath(args.output)
    with tempfile.TemporaryDirectory(prefix='nxMsi') as stage:
        shutil.copy(args.wxs, os.path.join(stage, 'product.wxs'))
        shutil.copy(args.host, os.path.join(stage, 'nxNMHost.exe'))
        shutil.copy(args.manifest, os.path.join(stage, 'nxNMHost.json'))
        shutil.copy(args.firefox_manifest, os.path.join(stage, 'nxNMHost.firefox.json'))
        shutil.copy(args.xpi, os.path.join(stage, 'nxnmhost-firefox.xpi'))
        shutil.copy(args.copyright, os.path.join(stage, 'copyright.txt'))
        shutil.copytree(args.extension, os.path.join(stage, 'extension'))
        with open(os.path.join(stage, 'extension.wxs'), 'w', encoding='utf-8') as file:
            file.write(extension_fragment(scope, os.path.join(stage, 'extension')))
        done = subprocess.run(['wixl', '-a', 'x64', '-o', output, '-D', f'Version={args.version}',
                               '-D', f'ProductCode={guid(scope, args.version)}', 'product.wxs', 'extension.wxs'],
                              cwd=stage, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    said = (done.stdout + done.stderr).strip()
    if done.returncode != 0 or done.stderr.strip():
        print(f'make-msi.py: wixl failed on {args.wxs} (exit code {done.returncode}):\n{said}', file=sys.stderr)
        if os.path.exists(output):
            os.remove(output)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
