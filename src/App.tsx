export default function App() {
  return <div className="min-h-screen bg-slate-950 text-slate-100">Larkspire Pro</div>;
}
