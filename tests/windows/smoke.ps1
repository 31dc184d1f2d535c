<#
.SYNOPSIS
The smoke test of tavik.exe on real Windows: the steps of smoke_cases.json, each run of
tavik.exe with SystemRoot pointed at a scratch tree and a loopback DNS responder.

.DESCRIPTION
smoke_wine.py runs the same steps with the same expected texts under sealed wine; this
driver is for a real Windows machine, where SystemRoot can name another folder (wine sets
it itself) and where replacing a read-only hosts file is refused unless tavik clears the
attribute first (wine lets the rename through). Nothing outside the scratch folder is
touched; the responder listens on 127.0.0.1 only. Exits with 0 when every step passed.

.EXAMPLE
./tests/windows/smoke.ps1 -Tavik build-win/tavik.exe -Version v2.3.0 -Year 2026
#>
param(
    [Parameter(Mandatory = $true)] [string] $Tavik,
    [Parameter(Mandatory = $true)] [string] $Version,
    [Parameter(Mandatory = $true)] [string] $Year,
    [string] $Scratch = [System.IO.Path]::GetTempPath(),
    [string] $Cases = (Join-Path $PSScriptRoot 'smoke_cases.json')
)
Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'

$cases = Get-Content -Raw -Encoding UTF8 -LiteralPath $Cases | ConvertFrom-Json
$utf8 = [System.Text.UTF8Encoding]::new($false)

# The scratch installation: the program in bin, the hosts file under a Windows folder of
# its own.
$root = Join-Path (Resolve-Path -LiteralPath $Scratch).ProviderPath ('tavik-smoke-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
$windows = Join-Path $root 'Windows'
$etc = Join-Path $windows 'System32\drivers\etc'
$bin = Join-Path $root 'bin'
$hosts = Join-Path $etc 'hosts'
$lock = Join-Path $bin '.tavik.lock'
$exe = Join-Path $bin 'tavik.exe'
New-Item -ItemType Directory -Force -Path $etc, $bin | Out-Null
Copy-Item -LiteralPath $Tavik -Destination $exe

# Winsock finds its provider and helper DLLs through paths such as
# "%SystemRoot%\system32\mswsock.dll", expanded with the process's own environment: a
# process whose SystemRoot names the scratch tree finds them there or cannot open a socket.
# Copy every DLL that the catalogs name under %SystemRoot%.
function Get-WinsockDlls {
    # Values are read unexpanded: the paths matter as written, with %SystemRoot% in them.
    $raw = [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames
    $paths = @()
    $params = 'HKLM:\SYSTEM\CurrentControlSet\Services\WinSock2\Parameters'
    foreach ($entry in Get-ChildItem "$params\Protocol_Catalog9\Catalog_Entries64") {
        # A packed catalog item starts with the provider's path, NUL-terminated.
        $packed = [byte[]]$entry.GetValue('PackedCatalogItem')
        $end = [Array]::IndexOf($packed, [byte]0)
        $paths += [System.Text.Encoding]::ASCII.GetString($packed, 0, $end)
    }
    foreach ($entry in Get-ChildItem "$params\NameSpace_Catalog5\Catalog_Entries64") {
        $paths += $entry.GetValue('LibraryPath', '', $raw)
    }
    $transports = (Get-Item 'HKLM:\SYSTEM\CurrentControlSet\Services\Winsock\Parameters').GetValue('Transports')
    foreach ($service in $transports) {
        $key = "HKLM:\SYSTEM\CurrentControlSet\Services\$service\Parameters\Winsock"
        if (Test-Path $key) { $paths += (Get-Item $key).GetValue('HelperDllName', '', $raw) }
    }
    $paths | Where-Object { $_ -match '^%SystemRoot%\\' } | Sort-Object -Unique
}
foreach ($dll in Get-WinsockDlls) {
    $relative = $dll.Substring('%SystemRoot%\'.Length)
    $from = Join-Path $env:SystemRoot $relative
    if (Test-Path -LiteralPath $from) {
        $to = Join-Path $windows $relative
        New-Item -ItemType Directory -Force -Path (Split-Path $to) | Out-Null
        Copy-Item -LiteralPath $from -Destination $to -Force
    }
}

# The loopback DNS responder, on its own thread: A records for the names of the table,
# NXDOMAIN for other names, no records for other types.
$table = @{}
foreach ($p in $cases.responder.PSObject.Properties) { $table[$p.Name.ToLowerInvariant()] = @($p.Value) }
$udp = [System.Net.Sockets.UdpClient]::new([System.Net.IPEndPoint]::new([System.Net.IPAddress]::Loopback, 0))
$port = $udp.Client.LocalEndPoint.Port
$serve = {
    param($udp, $table)
    while ($true) {
        $peer = [System.Net.IPEndPoint]::new([System.Net.IPAddress]::Any, 0)
        try { $q = $udp.Receive([ref]$peer) } catch { return }
        try {
        if ($q.Length -lt 12 -or ($q[2] -band 0x80) -or $q[4] -ne 0 -or $q[5] -ne 1) { continue }
        $pos = 12
        $labels = @()
        while ($pos -lt $q.Length -and $q[$pos] -ne 0) {
            $labels += [System.Text.Encoding]::ASCII.GetString($q, $pos + 1, $q[$pos])
            $pos += 1 + $q[$pos]
        }
        $pos += 1
        if ($pos + 4 -gt $q.Length) { continue }
        $qtype = $q[$pos] * 256 + $q[$pos + 1]
        $name = ($labels -join '.').ToLowerInvariant()
        $known = $table.ContainsKey($name)
        $addresses = @(if ($known -and $qtype -eq 1) { $table[$name] })
        $rcode = if ($known) { 0 } else { 3 }
        $reply = [System.Collections.Generic.List[byte]]::new()
        $reply.AddRange([byte[]]@($q[0], $q[1], 0x81, (0x80 -bor $rcode), 0, 1, 0, $addresses.Count, 0, 0, 0, 0))
        $reply.AddRange([byte[]]$q[12..($pos + 3)])
        foreach ($a in $addresses) {
            $reply.AddRange([byte[]]@(0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4))
            $reply.AddRange([System.Net.IPAddress]::Parse($a).GetAddressBytes())
        }
        $null = $udp.Send($reply.ToArray(), $reply.Count, $peer)
        } catch {
            continue  # a malformed query gets no answer
        }
    }
}
$responder = [powershell]::Create()
$null = $responder.AddScript($serve).AddArgument($udp).AddArgument($table)
$running = $responder.BeginInvoke()

# One run of tavik.exe with the scratch SystemRoot; standard output and standard error as
# text, the exit status and the time it took.
function Invoke-Tavik([string[]] $Arguments) {
    foreach ($a in $Arguments) {
        if ($a -match '[\s"]' -or $a -eq '') { throw "argument needs quoting: '$a'" }
    }
    $psi = [System.Diagnostics.ProcessStartInfo]::new($exe)
    $psi.Arguments = $Arguments -join ' '
    $psi.UseShellExecute = $false
    $psi.RedirectStandardInput = $true
    $psi.RedirectStandardOutput = $true
    $psi.RedirectStandardError = $true
    $psi.StandardOutputEncoding = $utf8
    $psi.StandardErrorEncoding = $utf8
    $psi.EnvironmentVariables['SystemRoot'] = $windows
    $clock = [System.Diagnostics.Stopwatch]::StartNew()
    $process = [System.Diagnostics.Process]::Start($psi)
    $process.StandardInput.Close()
    $out = $process.StandardOutput.ReadToEndAsync()
    $err = $process.StandardError.ReadToEndAsync()
    if (-not $process.WaitForExit(60000)) {
        $process.Kill()
        throw "tavik.exe $($psi.Arguments) did not end within 60 s"
    }
    $process.WaitForExit()
    [pscustomobject]@{
        Status  = $process.ExitCode
        Stdout  = $out.Result
        Stderr  = $err.Result
        Seconds = $clock.Elapsed.TotalSeconds
    }
}

function Test-Step($step) {
    $problems = @()
    $before = [System.IO.File]::ReadAllBytes($hosts)
    $props = $step.PSObject.Properties
    if ($props['lock'] -and $step.lock) { [System.IO.File]::WriteAllText($lock, "999999`n") }
    if ($props['read_only'] -and $step.read_only) { (Get-Item -LiteralPath $hosts).IsReadOnly = $true }
    $arguments = @($step.args | ForEach-Object { $_.Replace('{port}', "$port") })
    $got = Invoke-Tavik $arguments
    if ($got.Status -ne $step.status) { $problems += "exit status $($got.Status), not $($step.status)" }
    $banner = $got.Stdout -split "`n", 4
    if ($banner.Count -lt 4 -or -not $banner[0].EndsWith(" $Version") -or
        $banner[1] -ne "Copyright (c) $Year the tavik authors" -or $banner[2] -ne '') {
        $problems += "no banner: '$($got.Stdout)'"
    }
    $stdout = $banner[-1]
    if ($props['stdout'] -and $stdout -cne $step.stdout) {
        $problems += "standard output '$stdout', not '$($step.stdout)'"
    }
    if ($props['stdout_start'] -and -not $stdout.StartsWith($step.stdout_start, [System.StringComparison]::Ordinal)) {
        $problems += "standard output '$stdout' does not start with '$($step.stdout_start)'"
    }
    $wantErr = $step.stderr.Replace('{lock}', $lock).Replace('{port}', "$port")
    if ($got.Stderr -cne $wantErr) { $problems += "standard error '$($got.Stderr)', not '$wantErr'" }
    if ($props['min_seconds'] -and $got.Seconds -lt $step.min_seconds) {
        $problems += "ended after $($got.Seconds) s, before $($step.min_seconds) s"
    }
    $after = [System.IO.File]::ReadAllBytes($hosts)
    $want = if ($null -eq $step.hosts) { $before } else {
        $utf8.GetBytes((@($step.hosts | ForEach-Object { "$_`n" }) -join ''))
    }
    if ([Convert]::ToBase64String($after) -ne [Convert]::ToBase64String($want)) {
        $problems += "hosts file '$($utf8.GetString($after))', not '$($utf8.GetString($want))'"
    }
    if ($props['read_only'] -and $step.read_only) {
        $item = Get-Item -LiteralPath $hosts
        if (-not $item.IsReadOnly) { $problems += 'the hosts file is no longer read-only' }
        $item.IsReadOnly = $false
    }
    if ($props['lock'] -and $step.lock) {
        if ([System.IO.File]::ReadAllText($lock) -cne "999999`n") {
            $problems += "the other run's lock file was changed"
        }
        Remove-Item -LiteralPath $lock
    }
    $left = @(Get-ChildItem -Force -LiteralPath $etc | Where-Object Name -like '.tavik-tmp-*')
    $left += @(Get-ChildItem -Force -LiteralPath $bin | Where-Object Name -ne 'tavik.exe')
    if ($left.Count -gt 0) {
        $problems += "left behind: $(($left | ForEach-Object Name) -join ', ')"
        $left | Remove-Item -Force
    }
    $problems
}

$failed = @()
try {
    $eol = $cases.hosts_eol
    [System.IO.File]::WriteAllBytes($hosts, $utf8.GetBytes((@($cases.hosts | ForEach-Object { "$_$eol" }) -join '')))
    foreach ($step in $cases.steps) {
        $problems = @(Test-Step $step)
        if ($problems.Count -gt 0) {
            Write-Host "FAIL: $($step.name)"
            $problems | ForEach-Object { Write-Host "  $_" }
            $failed += $step.name
        } else {
            Write-Host "ok: $($step.name)"
        }
    }
} finally {
    $udp.Close()
    $null = $running.AsyncWaitHandle.WaitOne(5000)
    $responder.Dispose()
    if (Test-Path -LiteralPath $hosts) { (Get-Item -LiteralPath $hosts).IsReadOnly = $false }
    Remove-Item -LiteralPath $root -Recurse -Force -ErrorAction SilentlyContinue
}
Write-Host "$($cases.steps.Count - $failed.Count) passed, $($failed.Count) failed"
if ($failed.Count -gt 0) { exit 1 }
